#include "wallet/user_op_fees.hpp"

#include <algorithm>

#include "wallet/user_operation.hpp"

namespace varkesto::wallet {

UserOpFees defaultUserOpFees() {
  UserOperation defaults;
  return {defaults.maxFeePerGas, defaults.maxPriorityFeePerGas};
}

UserOpFees userOpFees(const NetworkFees& network) {
  const UserOpFees floor = defaultUserOpFees();
  const Uint256 suggested = network.priorityFee + network.priorityFee * kTipHeadRoomFifths / 5;
  const Uint256 tip = std::max(suggested, floor.maxPriorityFeePerGas);
  const Uint256 base = network.baseFee + network.baseFee * kBaseFeeRiseQuarters / 4;
  return {base + tip, tip};
}

}  // namespace varkesto::wallet
