#pragma once
// A wallet's history as an earlier version of the program stored it: one JSON list under
// historyKey, not yet moved to rows.
#include <string>
#include <string_view>

#include "state/history_migration.hpp"
#include "state/local_store.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::testing {

/// Stores `list` as the old list of `address` and takes back its move to rows, so the next
/// reading or change moves it (in place of the rows it had).
inline void storeOldHistory(state::LocalStore& store, std::string_view address,
                            const std::string& list) {
  store.remove(state::historyRowsKey(address));
  store.set(state::historyKey(address), list);
}

}  // namespace varkesto::testing
