#pragma once
// Changing a wallet's stored history: each change is one store transaction that reads the list
// afresh, so a record another copy of the program wrote meanwhile is kept, and so is an entry
// this version does not understand.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/transaction_record.hpp"
#include "state/view_model.hpp"

namespace varkesto::state {

class LocalStore;

/// Puts `record` at the head of the stored list of `address` and gives the list as now stored
/// (parseHistory of it). A stored text that is not a JSON array is replaced. Fails with the
/// store's StateError; nothing is written then. An empty address fails with StateError
/// "Failed to write local store: no wallet address".
std::vector<TransactionRecord> appendRecord(LocalStore& store, std::string_view address,
                                            const TransactionRecord& record);

/// Sets `status`, `reason` (removed when nullopt) and, when given, the tracking (the hash and
/// what it names) of the stored entry whose "id" is `id`, leaving its other members and every
/// other entry as they are; gives the list as now stored. An absent entry changes nothing. Fails
/// like appendRecord.
std::vector<TransactionRecord> updateRecord(LocalStore& store, std::string_view address,
                                            std::string_view id, std::string_view status,
                                            std::optional<std::string> reason,
                                            const std::optional<Tracking>& tracking = std::nullopt);

/// Sets the chain members (writeChainMark) of the stored entry whose "id" is `id`, leaving the
/// rest; gives the list as now stored. An absent entry changes nothing. Fails like appendRecord.
std::vector<TransactionRecord> markRecord(LocalStore& store, std::string_view address,
                                          std::string_view id, const ChainMark& mark);

/// Adds the records of `found` whose ids the stored list of `address` does not hold yet, each
/// before the first stored entry older than it (the list stays newest first); gives the list as
/// now stored and, through `added` when given, the records added. Nothing is written when none
/// is new. Fails like appendRecord.
std::vector<TransactionRecord> addReceives(LocalStore& store, std::string_view address,
                                           const std::vector<TransactionRecord>& found,
                                           std::vector<TransactionRecord>* added = nullptr);

/// The same change on a list in memory: the record with `id` gets the values; others stay.
void updateInMemory(std::vector<TransactionRecord>& list, std::string_view id,
                    std::string_view status, std::optional<std::string> reason,
                    const std::optional<Tracking>& tracking = std::nullopt);

/// The same change on a list in memory.
void markInMemory(std::vector<TransactionRecord>& list, std::string_view id, const ChainMark& mark);

/// The list as the view-model's `transactions` member.
Json historyJson(const std::vector<TransactionRecord>& records);

}  // namespace varkesto::state
