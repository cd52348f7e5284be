#pragma once
// Retry and cancel by replacement: a pending or failed transfer is signed again, or replaced by a
// call that moves nothing, with the very nonce of the operation it replaces. The EntryPoint runs
// one operation per nonce, so at most one of the two can ever execute; once the chain includes
// one, the others with that nonce are settled.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/transaction_record.hpp"
#include "wallet/user_op_fees.hpp"

namespace varkesto::state {

/// The whole 256-bit nonce of a tracked operation: its key above its 64-bit sequence.
wallet::Uint256 operationNonce(const TrackedOperation& op);

/// The fees of a replacement. A bundler takes an operation in place of a pending one of the same
/// sender and nonce only when both maxFeePerGas and maxPriorityFeePerGas rise by at least 10 %
/// (the ERC-7562 mempool rule; Alto's too). So while the old one may be pending
/// (`mayBePending`) each fee is the old one's plus an eighth (12.5 %, rounded up: above 10 % after
/// rounding, and the most a base fee rises in one block), or the network's now when that is
/// higher; an older record that kept no fees counts the network's now as the old ones. Otherwise
/// the network's fees as they are. Never throws.
wallet::UserOpFees replacementFees(const std::optional<wallet::UserOpFees>& previous,
                                   bool mayBePending, const wallet::UserOpFees& network);

/// The call of a cancel: execute(account, 0, "") to the account itself. It moves no value, its
/// empty data runs only the account's empty receive(), so only the gas is paid.
std::string cancelCallData(std::string_view account);

/// The fees a record says its operation was signed with; nothing for an older record.
std::optional<wallet::UserOpFees> signedFees(const TransactionRecord& record);

/// The first record another transfer holds the nonce of record `id` with: pending, the same
/// sender, key and sequence, and not of its replacements (linked to it by "replaces" or "cancels",
/// either way, over any number of links). A retry would take that transfer's place. Never throws.
const TransactionRecord* otherNonceHolder(const RecordList& records, const std::string& id);

/// A record to settle because another operation with its nonce was included.
struct Settlement {
  std::string id;
  std::string_view status;  ///< kReplaced or kCancelled
  std::string reason;
};

/// What the inclusion of record `includedId` settles: every other pending or failed record that
/// tracks the same sender (any case), nonce key and sequence and is no record of the same
/// operation (shareOperation), "cancelled" when the included one
/// is a cancel, "replaced" otherwise. Empty when `includedId` tracks no user operation. Never
/// throws.
std::vector<Settlement> siblingSettlements(const RecordList& records,
                                           const std::string& includedId);

}  // namespace varkesto::state
