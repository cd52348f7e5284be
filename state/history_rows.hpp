#pragma once
// The history table of the local store: one row per record of a wallet, its record's JSON object
// as stored, ordered by `place` (larger is newer). Every function runs on an open database inside
// the caller's transaction and fails with StateError "Failed to read local store: {reason}" or
// "Failed to write local store: {reason}".
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct sqlite3 sqlite3;

namespace varkesto::state {

/// One stored record: `wallet` is the address in lower case, `at` the record's time when readable.
struct HistoryRow {
  std::string id{};
  double place = 0;
  std::optional<double> at{};
  std::string record{};
};

/// `address` as the wallet column holds it (lower case).
std::string walletColumn(std::string_view address);

/// Stores `row`, replacing a row with its id.
void insertRow(sqlite3* db, std::string_view wallet, const HistoryRow& row);
/// The stored record text of `id`, nullopt when the wallet holds none.
std::optional<std::string> rowRecord(sqlite3* db, std::string_view wallet, std::string_view id);
/// Sets the record text and time of the row `id` (none: nothing changes).
void setRowRecord(sqlite3* db, std::string_view wallet, std::string_view id,
                  std::string_view record, std::optional<double> at);
/// The largest place of the wallet's rows, nullopt when it has none.
std::optional<double> newestPlace(sqlite3* db, std::string_view wallet);
/// Calls `visit` with each row's place and time, newest first, while it returns true.
void walkPlaces(sqlite3* db, std::string_view wallet,
                const std::function<bool(double place, std::optional<double> at)>& visit);
/// The wallet's records as one JSON array text, newest first, each as stored.
std::string rowsText(sqlite3* db, std::string_view wallet);
/// Deletes the wallet's rows.
void deleteRows(sqlite3* db, std::string_view wallet);
/// Gives the wallet's rows the places 1..n in their present order (newest n).
void renumberRows(sqlite3* db, std::string_view wallet);

}  // namespace varkesto::state
