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
  Uint256 tip = std::max(network.priorityFee, floor.maxPriorityFeePerGas);
  Uint256 headRoom = std::max(network.baseFee, tip / 2);
  Uint256 max = std::max(network.baseFee + tip + headRoom, floor.maxFeePerGas);
  return {max, tip};
}

}  // namespace varkesto::wallet
