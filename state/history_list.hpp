#pragma once
// Changing a wallet's stored history, one row per record: each change is one store transaction
// that touches the rows it changes, so a record another copy of the program wrote meanwhile is
// kept, and so is a member or an entry this version does not understand. The first change or
// reading of a wallet moves its old list to rows (state/history_migration.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/transaction_record.hpp"
#include "state/view_model.hpp"

namespace varkesto::state {

class LocalStore;

/// Stores `record` as the newest entry of `address` (a stored entry with its id is replaced).
/// Fails with the store's StateError; nothing is written then. An empty address fails with
/// StateError "Failed to write local store: no wallet address".
void appendRecord(LocalStore& store, std::string_view address, const TransactionRecord& record);

/// Sets `status`, `reason` (removed when nullopt) and, when given, the tracking (the hash and
/// what it names) of the stored entry whose "id" is `id`, leaving its other members as they are;
/// gives the entry as now stored (nullopt when absent, or no longer readable as a record). An
/// absent entry changes nothing. Fails like appendRecord.
std::optional<TransactionRecord> updateRecord(
    LocalStore& store, std::string_view address, std::string_view id, std::string_view status,
    std::optional<std::string> reason, const std::optional<Tracking>& tracking = std::nullopt);

/// Sets the chain members (writeChainMark) of the stored entry whose "id" is `id`, leaving the
/// rest; gives the entry as now stored, like updateRecord. Fails like appendRecord.
std::optional<TransactionRecord> markRecord(LocalStore& store, std::string_view address,
                                            std::string_view id, const ChainMark& mark);

/// Adds the records of `found` whose ids `address` does not hold yet, each before the first
/// stored entry older than it (the list stays newest first); gives the records added, newest
/// first. Nothing is written when none is new. Fails like appendRecord.
std::vector<TransactionRecord> addReceives(LocalStore& store, std::string_view address,
                                           const std::vector<TransactionRecord>& found);

/// The history of `address` as one JSON array text, newest first, each entry as stored. Fails
/// with the store's StateError; an empty address gives "[]".
std::string storedHistoryText(LocalStore& store, std::string_view address);

/// The stored history of `address`: empty for an empty address (nothing is read), when it holds
/// none or the store is unreadable, else parseHistory of storedHistoryText. Never throws.
std::vector<TransactionRecord> readHistory(LocalStore& store, std::string_view address);

/// Empties the history of `address` (its rows and the list an older version reads). Fails like
/// appendRecord.
void clearHistory(LocalStore& store, std::string_view address);

/// What tells a send's operation apart: its hash and asset, "" for a receive or a record without a
/// hash. An operation that moves two assets (the emergency transfer) has one record of each.
std::string operationKey(const TransactionRecord& record);

/// The same change on a list in memory: the record with `id` gets the values; others stay.
void updateInMemory(RecordList& list, std::string_view id, std::string_view status,
                    std::optional<std::string> reason,
                    const std::optional<Tracking>& tracking = std::nullopt);

/// The same change on a list in memory.
void markInMemory(RecordList& list, std::string_view id, const ChainMark& mark);

/// The record with `record`'s id in `list` replaced by it (nothing when `list` has none).
void replaceInMemory(RecordList& list, const TransactionRecord& record);

/// The record with `id` in `list` as a list of its own (empty when `list` has none), to change
/// with the functions above at a cost that does not grow with `list`.
RecordList recordCopy(const RecordList& list, std::string_view id);

/// The records `added` (newest first) merged into `list` as addReceives placed them: each before
/// the first entry older than it.
void insertInMemory(std::vector<TransactionRecord>& list,
                    const std::vector<TransactionRecord>& added);

}  // namespace varkesto::state
