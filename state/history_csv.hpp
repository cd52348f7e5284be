#pragma once
// The history as a CSV file (RFC 4180) an accountant can open: one row per record, dates in UTC.
// Pure.
#include <string>
#include <string_view>
#include <vector>

#include "state/address_book.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::state {

/// The header row's fields, in order.
inline constexpr const char* kHistoryCsvColumns[] = {
    "Date (UTC)",     "Type",      "Counterparty", "Counterparty name",
    "Amount",         "Asset",     "Status",       "Transaction hash",
    "Operation hash", "Fee (ETH)", "Value (USD)"};

/// The type of a withdrawal of the gas deposit ("Withdraw gas deposit"): ETH back to the account's
/// own balance, no payment.
inline constexpr std::string_view kDepositWithdrawalType = "gas deposit withdrawal";

/// What a field holds when the wallet does not know it.
inline constexpr std::string_view kUnknown = "unknown";

/// One field as RFC 4180 writes it, without control characters (C0 with tab, CR and LF, DEL, C1)
/// and bidi embedding, override and isolate characters (U+202A-U+202E, U+2066-U+2069), bytes
/// that are no UTF-8 character as U+FFFD: quoted
/// (quotes doubled) when it holds a comma or a quote. A text that a spreadsheet would run as a
/// formula (starting with "=", "+", "-" or "@" once those are dropped) gets a leading "'"
/// first, so a name or a typed amount never becomes a formula.
std::string csvField(std::string_view text);

/// "YYYY-MM-DDTHH:MM:SSZ" for a time in ms since the Unix epoch; "unknown" outside the years 1
/// to 9999 (any int64 is taken).
std::string utcDateText(std::int64_t ms);

/// The header and one row per record in the given order, each line ended by CRLF. The
/// counterparty is in its EIP-55 form when it is an address. The transaction hash is the one an
/// explorer finds (`chain.transactionHash`, or the record's own hash for a plain transaction or a
/// receive), "" until known; the operation hash is a user operation's own (a send of an earlier
/// version that names no route counts as one). The type is the record's, or
/// kDepositWithdrawalType for a withdrawal of the gas deposit. The fee is `chain.feeCharged` in
/// ETH, "unknown" until known; an operation with several records (shareOperation) has it on its
/// first row only, its other rows say "charged on the " + that row's asset + " row". The USD value
/// is "" for a transfer that moved nothing (failed, replaced, cancelled); else the amount for USDG
/// (counted 1:1), the amount times the record's ETH price for ETH, and "unknown" when the record
/// has no price or the amount is not a number.
std::string historyCsv(const RecordList& records, const AddressBook& book);

}  // namespace varkesto::state
