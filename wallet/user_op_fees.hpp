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
/// - maxFeePerGas: twice the base fee plus that tip, never below the fixed default. The base fee
///   rises at most 12.5 % a block, so twice it covers six full blocks in a row between signing
///   and inclusion. The base fee is the highest of the recent blocks: a bundler judges by what
///   it last read, which trails a falling fee. Only what the block really asks is paid, never
///   the maximum, so the head room costs nothing but the prefund the EntryPoint holds back.
UserOpFees userOpFees(const NetworkFees& network);

}  // namespace varkesto::wallet
