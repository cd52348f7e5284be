// The withdrawal's amount: the deposit less the prefund of the withdrawal itself, which the
// EntryPoint takes from that deposit before the call runs.
#include "state/deposit_withdrawal.hpp"

#include <gtest/gtest.h>

#include "wallet/abi.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/pre_verification_gas.hpp"

namespace varkesto::state {
namespace {

const std::string kAccount = "0x1111111111111111111111111111111111111111";
const std::string kEntryPoint(wallet::kEntryPointV06);

wallet::UserOperation operationAt(const wallet::Uint256& maxFeePerGas) {
  wallet::UserOperation op;
  op.sender = kAccount;
  op.maxFeePerGas = maxFeePerGas;
  op.maxPriorityFeePerGas = 100000000;
  return op;
}

TEST(deposit_withdrawal, the_amount_leaves_the_operations_own_prefund_in_the_deposit_table) {
  const wallet::Uint256 gwei = 1000000000;
  // The prefund of the withdrawal at 1 gwei, its amount's bytes aside.
  wallet::UserOperation probe = operationAt(gwei);
  probe.callData = withdrawDepositCallData(kEntryPoint, kAccount, 1);
  probe.preVerificationGas = wallet::chosenPreVerificationGas(probe);
  const wallet::Uint256 prefund = wallet::maxGasCharge(probe);
  struct Case {
    const char* name;
    wallet::Uint256 deposit, maxFeePerGas;
    bool withdraws;
  } cases[] = {
      {"no deposit", 0, gwei, false},
      {"below the prefund", prefund / 2, gwei, false},
      {"the prefund exactly", prefund, gwei, false},
      // Past the few gas the amount's own bytes add to preVerificationGas.
      {"a little more", prefund + 100 * gwei, gwei, true},
      {"much more", prefund * 1000, gwei, true},
      {"a fee far above any chain's", prefund * 1000, gwei * 1000000, false},
      {"the largest deposit", std::numeric_limits<wallet::Uint256>::max() / 2, gwei, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = withdrawal(operationAt(c.maxFeePerGas), kEntryPoint, c.deposit);
    ASSERT_EQ(found.has_value(), c.withdraws);
    if (!found) continue;
    // What the EntryPoint holds back and what the call moves fit in the deposit, with nothing
    // more than a few gas of the amount's bytes to spare.
    const wallet::Uint256 held = wallet::maxGasCharge(found->op);
    EXPECT_LE(found->amount + held, c.deposit);
    EXPECT_GE(found->amount + held + 1000 * c.maxFeePerGas, c.deposit);
    EXPECT_EQ(found->op.callData, withdrawDepositCallData(kEntryPoint, kAccount, found->amount));
    EXPECT_EQ(found->op.preVerificationGas, wallet::chosenPreVerificationGas(found->op));
  }
}

TEST(deposit_withdrawal, the_call_is_the_accounts_execute_of_withdraw_to_itself) {
  const std::string withdraw = wallet::encodeFunctionCall(wallet::abi::withdrawTo, {kAccount, 5});
  EXPECT_EQ(withdraw.substr(0, 10), "0x205c2878");  // withdrawTo(address,uint256)
  EXPECT_EQ(withdrawDepositCallData(kEntryPoint, kAccount, 5),
            wallet::encodeFunctionCall(wallet::abi::execute, {kEntryPoint, wallet::Uint256(0),
                                                              wallet::hexToBytes(withdraw)}));
}

}  // namespace
}  // namespace varkesto::state
