// The address book's operations, the Send form's suggestions and the poisoning guard's checks of
// a recipient before it is signed for.
#include <cstdio>

#include "state/display_format.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {
namespace {

namespace entry = keys::AddressBookEntry;
namespace rc = keys::RecipientCheck;

Json entryJson(const AddressBookEntry& e) {
  return {{entry::address, e.address}, {entry::name, e.name}};
}

}  // namespace

// To be called after each change of addressBook_: the suggestions are computed from the list, so
// they are published anew with it, and the transfer detail too.
void WalletController::publishAddressBook() {
  Json list = Json::array();
  for (const auto& e : addressBook_) list.push_back(entryJson(e));
  set(Member::addressBook, std::move(list));
  publishSuggestions();
  publishTransferDetail();
}

// Takes the typed text from sendRecipient, so that member has to be set before this call.
void WalletController::publishSuggestions() {
  Json list = Json::array();
  for (const auto& e : suggestRecipients(text(Member::sendRecipient), addressBook_, transactions_))
    list.push_back(entryJson(e));
  set(Member::recipientSuggestions, std::move(list));
}

// One form serves adding and editing: a known address opens with its stored spelling and name, an
// unknown one as given with an empty name.
void WalletController::editContact(const std::string& address) {
  const auto* entry = findContact(addressBook_, address);
  set(Member::contactAddress, entry ? entry->address : address);
  set(Member::contactName, entry ? entry->name : "");
  set(Member::contactOpen, true);
}

void WalletController::saveContact() {
  std::string address = text(Member::contactAddress),
              name = contactNameText(text(Member::contactName));
  // Both checks return with the form still open, so the user can correct the entry. The name was
  // trimmed above, so one made only of spaces counts as empty.
  if (!wallet::isAddress(address)) {
    showToast("error", "Invalid Address", "Recipient must be a valid 0x-prefixed address.");
    return;
  }
  if (name.empty()) {
    showToast("error", "Invalid Name", "Please enter a name for this address.");
    return;
  }
  // Works on a copy: when the write fails, addressBook_ is unchanged and the form stays open with
  // what was typed.
  auto book = withContact(addressBook_, {address, name});
  if (!storeAddressBook(book)) return;
  addressBook_ = std::move(book);
  publishAddressBook();
  set(Member::contactOpen, false);
  showToast("success", "Address Saved", name + " saved to the address book");
}

void WalletController::deleteContact(const std::string& address) {
  set(Member::contactDeleteAsking, "");
  const auto* entry = findContact(addressBook_, address);
  if (!entry) return;
  // Copied because `entry` points into addressBook_, whose contents are replaced before the toast
  // is shown.
  std::string name = entry->name;
  auto book = withoutContact(addressBook_, address);
  if (!storeAddressBook(book)) return;
  addressBook_ = std::move(book);
  publishAddressBook();
  showToast("info", "Address Removed", name + " removed from the address book");
}

// The list in memory changes only once it is stored, so what is shown is what a restart finds.
bool WalletController::storeAddressBook(const AddressBook& book) {
  try {
    // Before loading has finished, the list in memory need not be the stored one, and writing it
    // could replace saved contacts. The throw gives the same toast as a failed write.
    if (!storeLoaded_) throw StateError(std::string(kNotLoadedText));
    store_.set(kAddressBookKey, addressBookText(book));
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to save the address book: %s\n", e.what());
    showToast("error", "Address Book Not Saved", e.what());
    return false;
  }
}

// Publishes what the local lists can tell at once, with the contract verdict as "checking";
// checkRecipientCode fills that in later. An acceptance given earlier is cleared, so each new
// preview needs its own.
void WalletController::publishRecipientCheck(const std::string& recipient) {
  std::string own = wallet_ ? wallet_->address() : "";
  auto check = checkRecipient(recipient, addressBook_, transactions_, own, pasted_, copied_, now());
  Json lookAlike = nullptr;
  if (check.lookAlike) lookAlike = entryJson(*check.lookAlike);
  set(Member::sendWarningAccepted, false);
  set(Member::recipientCheck, {{rc::recipient, recipient},
                               {rc::name, check.name},
                               {rc::firstTime, check.firstTime},
                               {rc::lookAlike, std::move(lookAlike)},
                               {rc::contract, "checking"},
                               {rc::clipboardSwap, check.clipboardSwap}});
  // Launched after recipientCheck is set, because the coroutine drops its verdict unless that
  // member names the same recipient.
  launch(checkRecipientCode(recipient), "checkRecipientCode");
}

// A contract the user already knows (sent to or named) is not warned about.
WalletController::Task WalletController::checkRecipientCode(std::string recipient) {
  // Kept to notice a change of wallet during the request. The verdict stays "unknown" when the
  // node cannot be read.
  auto epoch = walletEpoch_;
  std::string verdict = "unknown";
  try {
    bool code = co_await reader_.hasCode(recipient);
    std::string own = wallet_ ? wallet_->address() : "";
    // "no" covers both an address without code and a known contract; only an unfamiliar address
    // with code gives "yes".
    verdict = code && !isKnownAddress(recipient, addressBook_, transactions_, own) ? "yes" : "no";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to read the recipient's code: %s\n", e.what());
  }
  // Read after the wait, since the user may have moved on meanwhile. A late answer for another
  // recipient or wallet must not overwrite the present check.
  const Json& check = get(Member::recipientCheck);
  if (epoch != walletEpoch_ || !check.is_object() || check.value(rc::recipient, "") != recipient)
    co_return;
  Json updated = check;
  updated[rc::contract] = verdict;
  set(Member::recipientCheck, std::move(updated));
}

// Decided afresh from the lists: a preview shown for another recipient accepts nothing.
bool WalletController::lookAlikeUnconfirmed(const std::string& recipient) const {
  std::string own = wallet_ ? wallet_->address() : "";
  // Only the look-alike result is used here, so the pasted text and the copied address are left
  // empty.
  auto check = checkRecipient(recipient, addressBook_, transactions_, own, "", std::nullopt, now());
  if (!check.lookAlike) return false;
  const Json& shown = get(Member::recipientCheck);
  // The acceptance counts only together with the recipient it was shown for; true tells the caller
  // that the warning is still open.
  return !(flag(Member::sendWarningAccepted) && shown.is_object() &&
           shown.value(rc::recipient, "") == recipient);
}

// Remembered: the choice holds after a restart. A refused write keeps it for this run.
void WalletController::setHideAmounts(bool hide) {
  set(Member::hideAmounts, hide);
  try {
    if (!storeLoaded_) throw StateError(std::string(kNotLoadedText));
    store_.set(kHideAmountsKey, hide ? "true" : "false");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to save the privacy setting: %s\n", e.what());
  }
}

void WalletController::noteCopied(const std::string& value) {
  // 42 characters are "0x" and the 40 hex digits of a 20-byte address. Other copied text leaves
  // the last noted address in place.
  if (value.size() == 42 && wallet::isHex(value)) copied_ = CopiedAddress{value, now()};
}

}  // namespace varkesto::state
