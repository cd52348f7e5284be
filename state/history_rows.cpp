/*
 * Keeps wallet history records in one SQLite table, ordered by a floating-point place. Each query
 * is prepared with the wallet bound first, then either stepped row by row or run as a write, and
 * SQLite errors surface as StateError. The wallet text is used as given, so callers should pass
 * what walletColumn returns.
 */
#include "state/history_rows.hpp"

#include <vector>

#include "state/sqlite_statement.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {
namespace {

constexpr const char* kReadFailure = "Failed to read local store: ";
constexpr const char* kWriteFailure = "Failed to write local store: ";

// Binds the wallet as ?1, so the SQL given here must use ?1 for it; callers bind the remaining
// parameters from 2 on.
Statement walletStatement(sqlite3* db, const char* sql, std::string_view wallet,
                          std::string_view failure) {
  Statement s = prepare(db, sql, failure);
  bindText(db, s.get(), 1, wallet, failure);
  return s;
}

void bindAt(sqlite3* db, sqlite3_stmt* s, int index, std::optional<double> at) {
  int rc = at ? sqlite3_bind_double(s, index, *at) : sqlite3_bind_null(s, index);
  if (rc != SQLITE_OK) throw StateError(kWriteFailure + std::string(sqlite3_errmsg(db)));
}

// Steps a reading statement: true with a row, false when done.
bool nextRow(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) throw StateError(kReadFailure + std::string(sqlite3_errmsg(db)));
  return false;
}

}  // namespace

std::string walletColumn(std::string_view address) {
  return wallet::lowerCase(address);
}

void insertRow(sqlite3* db, std::string_view wallet, const HistoryRow& row) {
  // A replace removes the old row and inserts a new one, so place and time change as well;
  // setRowRecord is the way to keep the place.
  Statement s = walletStatement(
      db,
      "INSERT OR REPLACE INTO history (wallet, id, place, at, record) VALUES (?1, ?2, ?3, ?4, ?5)",
      wallet, kWriteFailure);
  bindText(db, s.get(), 2, row.id, kWriteFailure);
  if (sqlite3_bind_double(s.get(), 3, row.place) != SQLITE_OK)
    throw StateError(kWriteFailure + std::string(sqlite3_errmsg(db)));
  bindAt(db, s.get(), 4, row.at);
  bindText(db, s.get(), 5, row.record, kWriteFailure);
  run(db, s.get(), kWriteFailure);
}

std::optional<std::string> rowRecord(sqlite3* db, std::string_view wallet, std::string_view id) {
  Statement s = walletStatement(db, "SELECT record FROM history WHERE wallet = ?1 AND id = ?2",
                                wallet, kReadFailure);
  bindText(db, s.get(), 2, id, kReadFailure);
  if (!nextRow(db, s.get())) return std::nullopt;
  return columnText(s.get(), 0);
}

void setRowRecord(sqlite3* db, std::string_view wallet, std::string_view id,
                  std::string_view record, std::optional<double> at) {
  Statement s =
      walletStatement(db, "UPDATE history SET record = ?3, at = ?4 WHERE wallet = ?1 AND id = ?2",
                      wallet, kWriteFailure);
  bindText(db, s.get(), 2, id, kWriteFailure);
  bindText(db, s.get(), 3, record, kWriteFailure);
  // Without a time this writes NULL over the old one.
  bindAt(db, s.get(), 4, at);
  run(db, s.get(), kWriteFailure);
}

std::optional<double> newestPlace(sqlite3* db, std::string_view wallet) {
  Statement s =
      walletStatement(db, "SELECT MAX(place) FROM history WHERE wallet = ?1", wallet, kReadFailure);
  // MAX over no rows still returns one row, holding NULL, so the null test is what detects an
  // empty wallet.
  if (!nextRow(db, s.get()) || sqlite3_column_type(s.get(), 0) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s.get(), 0);
}

void walkPlaces(sqlite3* db, std::string_view wallet,
                const std::function<bool(double place, std::optional<double> at)>& visit) {
  Statement s =
      walletStatement(db, "SELECT place, at FROM history WHERE wallet = ?1 ORDER BY place DESC",
                      wallet, kReadFailure);
  while (nextRow(db, s.get())) {
    std::optional<double> at;
    if (sqlite3_column_type(s.get(), 1) != SQLITE_NULL) at = sqlite3_column_double(s.get(), 1);
    if (!visit(sqlite3_column_double(s.get(), 0), at)) return;
  }
}

std::string rowsText(sqlite3* db, std::string_view wallet) {
  Statement s = walletStatement(
      db, "SELECT record FROM history WHERE wallet = ?1 ORDER BY place DESC", wallet, kReadFailure);
  // The stored objects are joined without parsing: {"a":1} and {"b":2} give [{"a":1},{"b":2}], and
  // no rows give []. One malformed record would spoil the whole array.
  std::string text = "[";
  while (nextRow(db, s.get())) {
    if (text.size() > 1) text += ',';
    text.append(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)),
                static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
  }
  return text + "]";
}

void deleteRows(sqlite3* db, std::string_view wallet) {
  // The temporary statement lives until the end of the full expression, so its handle stays valid
  // throughout run.
  run(db, walletStatement(db, "DELETE FROM history WHERE wallet = ?1", wallet, kWriteFailure).get(),
      kWriteFailure);
}

void renumberRows(sqlite3* db, std::string_view wallet) {
  // The ids are collected first, and the reading statement ends with its block, so the updates
  // cannot disturb the order being read. Places 0.5, 3 and 7 become 1, 2 and 3.
  std::vector<std::string> ids;
  {
    Statement s = walletStatement(db, "SELECT id FROM history WHERE wallet = ?1 ORDER BY place ASC",
                                  wallet, kReadFailure);
    while (nextRow(db, s.get())) ids.push_back(columnText(s.get(), 0));
  }
  Statement s = walletStatement(db, "UPDATE history SET place = ?3 WHERE wallet = ?1 AND id = ?2",
                                wallet, kWriteFailure);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // SQLite refuses new bindings on a stepped statement until it is reset. A reset keeps earlier
    // bindings, so the wallet in ?1 is bound just once.
    sqlite3_reset(s.get());
    bindText(db, s.get(), 2, ids[i], kWriteFailure);
    if (sqlite3_bind_double(s.get(), 3, static_cast<double>(i + 1)) != SQLITE_OK)
      throw StateError(kWriteFailure + std::string(sqlite3_errmsg(db)));
    run(db, s.get(), kWriteFailure);
  }
}

}  // namespace varkesto::state
