/*
 * Derives an operation's two fees from the network's, with the operation's default tip as the
 * lower bound for the tip.
 */
#include "wallet/user_op_fees.hpp"

#include <algorithm>
#include <limits>

#include "wallet/user_operation.hpp"

namespace varkesto::wallet {

UserOpFees defaultUserOpFees() {
  UserOperation defaults;
  return {defaults.maxFeePerGas, defaults.maxPriorityFeePerGas};
}

namespace {

// A node may answer any quantity: past the largest fee there is, the largest.
Uint256 capped(const BigInt& value) {
  const Uint256 largest = std::numeric_limits<Uint256>::max();
  return value > BigInt(largest) ? largest : Uint256(value);
}

}  // namespace

UserOpFees userOpFees(const NetworkFees& network) {
  const UserOpFees floor = defaultUserOpFees();
  const BigInt priority(network.priorityFee), base(network.baseFee);
  // The division rounds down: a suggestion of 7 becomes 7 + 7 / 5 = 8. BigInt holds sums that
  // would overflow, and so throw, in the checked Uint256.
  const BigInt suggested = priority + priority * kTipHeadRoomFifths / 5;
  const BigInt tip = std::max(suggested, BigInt(floor.maxPriorityFeePerGas));
  const BigInt max = base + base * kBaseFeeRiseQuarters / 4 + tip;
  return {capped(max), capped(tip)};
}

}  // namespace varkesto::wallet
