#pragma once
// The poisoning guard: what the Send preview says about a recipient before it is signed for.
// Pure; the contract check (code at the address) is the flow's, as it needs the chain.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/address_book.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::state {

/// How long a copy by the wallet counts as what the user pastes next.
inline constexpr std::int64_t kCopyRememberedMs = 10 * 60 * 1000;

/// True when `a` and `b` are both 0x-prefixed 40-digit addresses that share their first four and
/// their last four hex digits (case aside) but are not the same address: the shape of an
/// address-poisoning look-alike.
bool looksAlike(std::string_view a, std::string_view b);

/// The address the wallet itself last put on the clipboard, and when (ms).
struct CopiedAddress {
  std::string address;
  std::int64_t at = 0;
};

/// What is known about a recipient.
struct RecipientCheck {
  std::string name{};      ///< its address book name, "" when none
  bool firstTime = false;  ///< never in the history (either direction) nor the address book
  std::optional<AddressBookEntry> lookAlike{};  ///< the known address it imitates (name may be "")
  bool clipboardSwap = false;  ///< pasted, and not the address the wallet copied just before

  bool operator==(const RecipientCheck&) const = default;
};

/// The check of `recipient` against the address book, the history and the wallet's own address.
/// `pasted` is the text last pasted into the recipient field ("" when none); a swap is a pasted
/// recipient that differs from an address (not its own) the wallet copied within
/// kCopyRememberedMs before `now`.
RecipientCheck checkRecipient(std::string_view recipient, const AddressBook& book,
                              const std::vector<TransactionRecord>& history,
                              std::string_view ownAddress, std::string_view pasted,
                              const std::optional<CopiedAddress>& copied, std::int64_t now);

/// True when `address` is in the book, the history or is `ownAddress`: a known contract is not
/// warned about.
bool isKnownAddress(std::string_view address, const AddressBook& book,
                    const std::vector<TransactionRecord>& history, std::string_view ownAddress);

/// What the Send form offers for the typed text `typed`: address book entries whose name or
/// address contains it (case aside), then recent recipients (send records, newest first) that are
/// not in the book; at most five, none when nothing is typed, never the typed address itself.
AddressBook suggestRecipients(std::string_view typed, const AddressBook& book,
                              const std::vector<TransactionRecord>& history);

}  // namespace varkesto::state
