#pragma once
// What a start takes from the local store besides the saved wallet, read all at once: a store
// that answers only part of it gives none, so nothing shown stands in for what it holds.
#include <string_view>
#include <vector>

#include "state/address_book.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::state {

class LocalStore;

/// The address book, the two-factor and privacy flags and a wallet's history, as stored.
struct StoredState {
  AddressBook addressBook{};
  bool totpEnrolled = false;  ///< "varkesto_totp_enrolled" holds "true"
  bool hideAmounts = false;   ///< "varkesto_hide_amounts" holds "true"
  std::vector<TransactionRecord> history{};
};

/// Reads the address book and the flags, and checks that the pending nonces can be read. Fails
/// with the store's StateError "Failed to read local store: {reason}".
StoredState readStoredState(LocalStore& store);

/// The history of `address` (moved to rows first when an earlier version kept it). Fails like
/// readStoredState.
std::vector<TransactionRecord> readStoredHistory(LocalStore& store, std::string_view address);

}  // namespace varkesto::state
