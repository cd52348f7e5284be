#include "state/stored_state.hpp"

#include "state/history_list.hpp"
#include "state/local_store.hpp"
#include "state/pending_nonces.hpp"

namespace varkesto::state {

StoredState readStoredState(LocalStore& store) {
  StoredState state;
  auto book = store.get(kAddressBookKey);
  if (book) state.addressBook = parseAddressBook(*book);
  state.totpEnrolled = store.get(kTotpEnrolledKey) == "true";
  state.hideAmounts = store.get(kHideAmountsKey) == "true";
  // Read when a transfer is prepared; unreadable now, it would be taken as none then.
  (void)store.get(kPendingNoncesKey);
  return state;
}

std::vector<TransactionRecord> readStoredHistory(LocalStore& store, std::string_view address) {
  return parseHistory(storedHistoryText(store, address));
}

}  // namespace varkesto::state
