#pragma once
// The fees of a user operation, from what the network asks at the time it is made.
#include "wallet/uint256.hpp"

namespace varkesto::wallet {

/// What the chain asks now.
struct NetworkFees {
  Uint256 baseFee{0};      ///< the highest of the recent blocks' and the next one's, wei per gas
  Uint256 priorityFee{0};  ///< the node's suggested tip, in wei per gas
};

struct UserOpFees {
  Uint256 maxFeePerGas{0};
  Uint256 maxPriorityFeePerGas{0};
};

/// The fixed fees an operation carries when nothing is known of the network.
UserOpFees defaultUserOpFees();

/// The fees an operation offers:
/// - maxPriorityFeePerGas: the node's suggested tip, never below the fixed default. A bundler
///   checks it against the same suggestion, and every unit of it is paid, so no head room.
/// - maxFeePerGas: base fee + tip + head room, never below the fixed default. The head room is
///   the base fee again: it rises at most 12.5 % a block, so that covers six full blocks in a
///   row between signing and inclusion. It is never less than half the tip, because a bundler
///   judges by the base fee it last read, which may trail a falling fee by many blocks on a busy
///   chain, and near zero "twice" leaves no room at all. The base fee is already the highest of
///   the recent blocks for the same reason. Only what the block really asks is paid, never the
///   maximum, so the head room costs nothing but the prefund the EntryPoint holds back meanwhile.
UserOpFees userOpFees(const NetworkFees& network);

}  // namespace varkesto::wallet
