#pragma once
// The fees of a user operation, from what the network asks at the time it is made.
#include "wallet/uint256.hpp"

namespace varkesto::wallet {

/// What the chain asks now.
struct NetworkFees {
  Uint256 baseFee{0};      ///< the highest of the latest 20 blocks' and the next one's, wei per gas
  Uint256 priorityFee{0};  ///< the node's suggested tip, in wei per gas
  Uint256 nextBaseFee{0};  ///< the next block's base fee alone: what an operation pays now
};

struct UserOpFees {
  Uint256 maxFeePerGas{0};
  Uint256 maxPriorityFeePerGas{0};
};

/// The fixed fees an operation carries when nothing is known of the network.
UserOpFees defaultUserOpFees();

/// The tip's head room over the node's suggestion, in fifths (one fifth on top).
inline constexpr unsigned kTipHeadRoomFifths = 1;
/// The base fee's rise allowance, in quarters (one quarter on top).
inline constexpr unsigned kBaseFeeRiseQuarters = 1;

/// The fees an operation offers:
/// - maxPriorityFeePerGas: the node's suggested tip and a fifth on top, never below the fixed
///   default. A bundler refuses a tip below the lowest suggestion it read lately (Alto); the fifth
///   covers the suggestion rising between this reading and the bundler's. Every unit of it is
///   paid, so no more than that.
/// - maxFeePerGas: base fee and a quarter on top, plus the tip. The base fee rises at most 12.5 %
///   a block, so the quarter covers nearly two full blocks between signing and inclusion, and it
///   meets a bundler's own floor (Alto: 1.2 x base fee + tip, with the base fee it last read:
///   hence the highest of the latest blocks, not the next block's alone). The EntryPoint holds
///   every gas limit at maxFeePerGas back as prefund and returns what the block did not take; at a
///   steady base fee the price held is at most 1.25 x the price paid, which keeps the prefund
///   within twice the charge. No fixed floor: one far above a quiet chain's fees would hold back
///   many times the charge.
/// Each is at most 2^256 - 1 whatever the node answered; never throws.
UserOpFees userOpFees(const NetworkFees& network);

}  // namespace varkesto::wallet
