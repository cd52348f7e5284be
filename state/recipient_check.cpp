#include "state/recipient_check.hpp"

#include <algorithm>

#include "wallet/address.hpp"
#include "wallet/hex.hpp"
#include "wallet/units.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

constexpr std::size_t kSuggestions = 5;

bool isAddressShape(std::string_view text) {
  return text.size() == 42 && wallet::isHex(text);
}

// The user chose these: sent to them (the send record keeps the recipient as entered).
bool isSentTo(const TransactionRecord& r, std::string_view address) {
  return r.type == "send" && sameAddress(r.counterparty, address);
}

}  // namespace

bool looksAlike(std::string_view a, std::string_view b) {
  if (!isAddressShape(a) || !isAddressShape(b) || sameAddress(a, b)) return false;
  constexpr std::size_t n = kLookAlikeDigits;
  return sameAddress(a.substr(2, n), b.substr(2, n)) &&
         sameAddress(a.substr(42 - n), b.substr(42 - n));
}

bool isSmallTransfer(const TransactionRecord& record) {
  if (record.type != "receive") return false;
  unsigned decimals = record.asset == "ETH" ? 18 : 6;
  std::string_view line = record.asset == "ETH" ? kDustEth : kDustUsdg;
  try {
    return wallet::parseUnits(record.amount, decimals) < wallet::parseUnits(line, decimals);
  } catch (const wallet::WalletError&) {
    return true;  // an amount that cannot be read is no news to show either
  }
}

std::vector<TransactionRecord> withoutSmallTransfers(std::vector<TransactionRecord> records) {
  std::erase_if(records, isSmallTransfer);
  return records;
}

std::vector<std::string> smallTransferIds(const RecordList& history) {
  std::vector<std::string> ids;
  for (const auto& r : history)
    if (isSmallTransfer(r)) ids.push_back(r.id);
  return ids;
}

bool isKnownAddress(std::string_view address, const AddressBook& book, const RecordList& history,
                    std::string_view ownAddress) {
  if (sameAddress(address, ownAddress) || findContact(book, address)) return true;
  return std::any_of(history.begin(), history.end(),
                     [&](const TransactionRecord& r) { return isSentTo(r, address); });
}

RecipientCheck checkRecipient(std::string_view recipient, const AddressBook& book,
                              const RecordList& history, std::string_view ownAddress,
                              std::string_view pasted, const std::optional<CopiedAddress>& copied,
                              std::int64_t now) {
  RecipientCheck check;
  if (const auto* entry = findContact(book, recipient)) check.name = entry->name;
  check.firstTime = !isKnownAddress(recipient, book, history, ownAddress);
  // The address book first: an imitated name says most. Then the wallet itself, then the
  // recipients sent to. Only known addresses are compared with: a planted sender compared with
  // would flag the genuine address as its look-alike.
  for (const auto& e : book)
    if (looksAlike(recipient, e.address)) {
      check.lookAlike = e;
      break;
    }
  if (!check.lookAlike && looksAlike(recipient, ownAddress))
    check.lookAlike = AddressBookEntry{std::string(ownAddress), "this wallet"};
  for (const auto& r : history) {
    if (check.lookAlike) break;
    if (r.type == "send" && looksAlike(recipient, r.counterparty))
      check.lookAlike = AddressBookEntry{r.counterparty, ""};
  }
  // The wallet's own address is copied to be pasted elsewhere, never into its own Send form.
  check.clipboardSwap = !pasted.empty() && sameAddress(pasted, recipient) && copied &&
                        now >= copied->at &&
                        std::uint64_t(now) - std::uint64_t(copied->at) <=
                            std::uint64_t{kCopyRememberedMs} &&  // no overflow at the ends
                        !sameAddress(copied->address, ownAddress) &&
                        !sameAddress(copied->address, recipient);
  return check;
}

AddressBook suggestRecipients(std::string_view typed, const AddressBook& book,
                              const RecordList& history) {
  AddressBook found;
  std::string t = wallet::lowerCase(typed);
  if (t.empty()) return found;
  auto add = [&](const AddressBookEntry& e) {
    if (found.size() >= kSuggestions || findContact(found, e.address)) return;
    // A recipient typed in full needs no suggestion of itself.
    if (sameAddress(e.address, typed)) return;
    if (wallet::lowerCase(e.address).find(t) != std::string::npos ||
        wallet::lowerCase(e.name).find(t) != std::string::npos)
      found.push_back(e);
  };
  for (const auto& e : book) add(e);
  // Recent recipients are addresses sent to: a transfer received proves nothing about its sender.
  for (const auto& r : history)
    if (r.type == "send" && wallet::isAddress(r.counterparty) && !findContact(book, r.counterparty))
      add({r.counterparty, ""});
  return found;
}

}  // namespace varkesto::state
