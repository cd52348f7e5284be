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

/// Hex digits at each end that a look-alike shares with the address it imitates. Wallets show
/// the first and last few digits, and vanity generators match those cheaply (each digit more costs
/// 16 times the work), so plants share 3 to 5 at each end; two unrelated addresses share 3 and 3
/// about once in 16 million.
inline constexpr std::size_t kLookAlikeDigits = 3;

/// True when `a` and `b` are both 0x-prefixed 40-digit addresses that share at least their first
/// and their last kLookAlikeDigits hex digits (case aside) but are not the same address: the
/// shape of an address-poisoning look-alike.
bool looksAlike(std::string_view a, std::string_view b);

/// Receives below these are dust: zero and tiny values are what address-poisoning plants send
/// (a zero-value `transferFrom` costs them only gas). One cent of USDG; 0.00001 ETH, a few cents.
inline constexpr std::string_view kDustUsdg = "0.01";
inline constexpr std::string_view kDustEth = "0.00001";

/// True for a receive record whose amount is below the dust line of its asset (or is not a
/// readable amount): kept in the history, hidden by default, never notified.
bool isSmallTransfer(const TransactionRecord& record);
/// The records without the small transfers.
std::vector<TransactionRecord> withoutSmallTransfers(std::vector<TransactionRecord> records);
/// The ids of the small transfers of `history`, in its order.
std::vector<std::string> smallTransferIds(const RecordList& history);

/// The address the wallet itself last put on the clipboard, and when (ms).
struct CopiedAddress {
  std::string address;
  std::int64_t at = 0;
};

/// What is known about a recipient.
struct RecipientCheck {
  std::string name{};                           ///< its address book name, "" when none
  bool firstTime = false;                       ///< never sent to, nor in the address book
  std::optional<AddressBookEntry> lookAlike{};  ///< the known address it imitates (name may be "")
  bool clipboardSwap = false;  ///< pasted, and not the address the wallet copied just before

  bool operator==(const RecipientCheck&) const = default;
};

/// The check of `recipient` against the known addresses: the address book, the recipients of the
/// history's sends and the wallet's own address. Senders of receives are never known: anyone can
/// plant a transfer from any look-alike.
/// `pasted` is the text last pasted into the recipient field ("" when none); a swap is a pasted
/// recipient that differs from an address (not its own) the wallet copied within
/// kCopyRememberedMs before `now`.
RecipientCheck checkRecipient(std::string_view recipient, const AddressBook& book,
                              const RecordList& history, std::string_view ownAddress,
                              std::string_view pasted, const std::optional<CopiedAddress>& copied,
                              std::int64_t now);

/// True when `address` is in the book, the recipient of a send of the history or is `ownAddress`:
/// a known contract is not warned about.
bool isKnownAddress(std::string_view address, const AddressBook& book, const RecordList& history,
                    std::string_view ownAddress);

/// What the Send form offers for the typed text `typed`: address book entries whose name or
/// address contains it (case aside), then recent recipients (send records, newest first) that are
/// not in the book; at most five, none when nothing is typed, never the typed address itself.
AddressBook suggestRecipients(std::string_view typed, const AddressBook& book,
                              const RecordList& history);

}  // namespace varkesto::state
