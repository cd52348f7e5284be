#pragma once
// The one move of a wallet's history from the single JSON list earlier versions kept under
// historyKey(address) to the history table's rows.
#include <string>
#include <string_view>

typedef struct sqlite3 sqlite3;

namespace varkesto::state {

class LocalStore;

/// "varkesto_history_rows_" + `address` in lower case: "1" once the rows are the history.
std::string historyRowsKey(std::string_view address);
/// "varkesto_transactions_unreadable_" + `address` in lower case: a list that could not be moved.
std::string historyKeptKey(std::string_view address);

/// Within the caller's write transaction on `store`'s database `db`: unless historyRowsKey says
/// the move was made, the old list becomes one row per entry, in its order (entries this version
/// does not understand included), and historyRowsKey is set. The old list stays as it is, for an
/// older version of the program to read. A list that is not a JSON array is copied to
/// historyKeptKey (never written over nor deleted), the rows start empty and one line on stderr
/// says so. Fails with the store's StateError (nothing is moved then).
void moveHistoryToRows(LocalStore& store, sqlite3* db, std::string_view address);

}  // namespace varkesto::state
