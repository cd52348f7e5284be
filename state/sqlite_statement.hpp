#pragma once
// Prepared SQLite statements for the store's own tables: parameters are always bound, never
// spliced into the text.
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "state/state_error.hpp"

namespace varkesto::state {

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
/// A prepared statement, finalised when it goes.
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

/// `sql` prepared on `db`. Fails with StateError `failure` + SQLite's reason.
inline Statement prepare(sqlite3* db, const char* sql, std::string_view failure) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    throw StateError(std::string(failure) + sqlite3_errmsg(db));
  return Statement(raw);
}

/// Binds `text` (copied) to parameter `index`. Fails like prepare.
inline void bindText(sqlite3* db, sqlite3_stmt* s, int index, std::string_view text,
                     std::string_view failure) {
  if (sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    throw StateError(std::string(failure) + sqlite3_errmsg(db));
}

/// Column `index` of the current row as text ("" for NULL).
inline std::string columnText(sqlite3_stmt* s, int index) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, index)));
}

/// Steps a statement that gives no row. Fails like prepare.
inline void run(sqlite3* db, sqlite3_stmt* s, std::string_view failure) {
  if (sqlite3_step(s) != SQLITE_DONE) throw StateError(std::string(failure) + sqlite3_errmsg(db));
}

}  // namespace varkesto::state
