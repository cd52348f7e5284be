#pragma once
// One entry of a wallet's transfer history and the stored form of the history list.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "wallet/uint256.hpp"

namespace varkesto::state {

/// What the chain has said of a transfer.
inline constexpr std::string_view kPending = "pending";      ///< not yet known
inline constexpr std::string_view kConfirmed = "confirmed";  ///< included and succeeded
inline constexpr std::string_view kFailed = "failed";  ///< refused, failed on chain or dropped
/// Another operation with its nonce was included: it can never execute.
inline constexpr std::string_view kReplaced = "replaced";
inline constexpr std::string_view kCancelled = "cancelled";  ///< its cancel was included

/// What the chain has shown of a record since it was kept (state/transfer_tracking.cpp).
struct ChainMark {
  std::optional<std::uint64_t> block{};  ///< the block that includes it; nullopt: none seen
  std::string blockHash{};               ///< that block's hash as the node named it
  /// The chain has settled it for good: included deep enough to stay, failed on chain, or its
  /// nonce used by another operation. A record not settled is still looked at.
  bool settled = false;
  /// Minutes since it was kept without the chain including it, once that is long; else nullopt.
  std::optional<std::int64_t> notSeenMinutes{};
  /// The transaction that carried it (for a user operation: the bundle's), "" until known.
  std::string transactionHash{};
  /// What it cost in wei: a user operation's `actualGasCost`, a transaction's gas used times its
  /// effective gas price; nullopt until known.
  std::optional<wallet::Uint256> feeCharged{};
  bool operator==(const ChainMark&) const = default;
};
/// A user operation a record follows: found by its hash in the EntryPoint's events.
struct TrackedOperation {
  std::string sender{};         ///< the account
  wallet::Uint256 nonceKey{0};  ///< the upper 192 bits of its nonce
  wallet::Uint256 sequence{0};  ///< the lower 64 bits
  /// The signed operation as its compact wire JSON (wallet::toWireUserOp): submitted again,
  /// identical, while its outcome is unknown; "" when not kept (an earlier version's record).
  std::string signedOp{};
  bool operator==(const TrackedOperation&) const = default;
};

/// A plain transaction a record follows (the direct route): found by its receipt.
struct TrackedTransaction {
  std::string sender{};      ///< the device key's address
  wallet::Uint256 nonce{0};  ///< the sender's transaction count it took
  bool operator==(const TrackedTransaction&) const = default;
};

/// What a record says it follows; nothing for a receive and for a record an earlier version
/// wrote (its hash may then be either).
using Tracks = std::variant<std::monostate, TrackedOperation, TrackedTransaction>;

/// What a submission leaves behind for the chain to be asked about.
struct Tracking {
  std::string hash;
  std::variant<TrackedOperation, TrackedTransaction> what;
};

/// A recorded transfer. Stored as a JSON object with these members in this order, then the
/// members a newer version wrote that this one does not know, as they were read; lists of older
/// versions (no `reason`, no `fromBlock`, no `tracks`, every status "confirmed") read the same.
/// `tracks` is stored as "tracks" ("userOperation" or "transaction"), "sender" and, as decimal
/// texts, "nonceKey" and "sequence" (and "userOp", the signed operation as a JSON object, when
/// kept), or "nonce"; a "tracks" this version does not know is kept among the unknown members.
/// `chain` is stored as "block" (a quantity), "blockHash", "settled" (true only),
/// "notSeenMinutes", "transactionHash" and "feeCharged" (a decimal text), each only when set.
struct TransactionRecord {
  /// "tx-" + recording time in ms + "-" + 8 random hex digits (older versions: no suffix).
  std::string id{};
  /// The hash of what `tracks` names (the user operation's, computed before submission, or the
  /// transaction's); absent in older lists when the bundler answered without one.
  std::optional<std::string> hash;
  std::string type = "send";
  std::string counterparty{};  ///< the recipient exactly as entered
  /// The amount moved, as canonicalAmount writes it (older versions: as typed).
  std::string amount{};
  std::string asset{};         ///< "ETH" or "USDG"
  std::int64_t timestamp = 0;  ///< recording time, ms since the Unix epoch
  std::string status{kConfirmed};
  std::optional<std::string> reason{};  ///< why a failed transfer failed; left out otherwise
  /// The chain's block number (a quantity) just before submission: the chain is searched for the
  /// operation from there. Absent in older lists (searched from block 0).
  std::optional<std::string> fromBlock{};
  std::optional<double> priceUsd{};  ///< the ETH price the wallet had when it recorded this
  Tracks tracks{};
  /// A replacement with the same nonce (state/replacement_flow.hpp): the id of the record it
  /// replaces with the same transfer ("replaces") or cancels with a call that moves nothing
  /// ("cancels"); the fees it was signed with (as decimal "maxFeePerGas" and
  /// "maxPriorityFeePerGas"), which a later replacement must raise. Absent in older lists.
  std::optional<std::string> replaces{}, cancels{};
  std::optional<wallet::Uint256> maxFeePerGas{}, maxPriorityFeePerGas{};
  /// A withdrawal of the account's gas deposit to its own balance ("Withdraw gas deposit"), not a
  /// transfer to itself: stored as "withdrawsDeposit" (true only), absent in older lists.
  bool withdrawsDeposit = false;
  ChainMark chain{};
  std::string extra{};  ///< the unknown members as a JSON object text, "" when none

  bool operator==(const TransactionRecord&) const = default;
};

/// A wallet's history in memory, newest first: a new record goes to the front at a cost that does
/// not grow with the history.
using RecordList = std::deque<TransactionRecord>;
/// `records` in the same order as a RecordList.
RecordList recordList(std::vector<TransactionRecord> records);

/// True when `record` is of a user operation: it tracks one, or is a send of an earlier version
/// that names no route.
bool recordsOperation(const TransactionRecord& record);
/// True when `a` and `b` are two records of one user operation (its hash): an operation moving
/// two assets (the emergency transfer) has a record of each, and one fee between them.
bool shareOperation(const TransactionRecord& a, const TransactionRecord& b);

/// A fresh record id for a transfer recorded at `nowMs`: unique also within one millisecond and
/// across programs on one data directory.
std::string makeRecordId(std::int64_t nowMs);

/// `record` following `tracking` from now on.
void setTracking(TransactionRecord& record, const Tracking& tracking);

/// "varkesto_transactions_" + `address` in lower case: the one list earlier versions kept as a
/// wallet's history (state/history_migration.hpp moves it to rows).
std::string historyKey(std::string_view address);

/// An amount in the one form records are shown in: the exact decimal without leading or trailing
/// zeros, "0" before a lone fraction (".5" and "0.50" are "0.5"); a text that is no decimal
/// number comes back unchanged. Never throws.
std::string canonicalAmount(std::string_view text);

/// The list as compact JSON (no white space), newest first as given.
std::string historyText(const std::vector<TransactionRecord>& records);
/// One record as its stored JSON object (members in the stored order).
nlohmann::ordered_json recordJson(const TransactionRecord& record);
/// Sets `entry`'s "hash" and tracking members to `tracking`'s, leaving the others.
void writeTracking(nlohmann::ordered_json& entry, const Tracking& tracking);
/// Sets `entry`'s chain members to `mark`'s (removing those `mark` leaves unset).
void writeChainMark(nlohmann::ordered_json& entry, const ChainMark& mark);

/// The list stored as `text`. Text that is not a JSON array gives the empty list; an entry that
/// is not an object with the members' JSON types is left out; unknown members are kept in
/// `extra`. Never throws.
std::vector<TransactionRecord> parseHistory(std::string_view text);

}  // namespace varkesto::state
