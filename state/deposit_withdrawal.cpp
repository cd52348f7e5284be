/*
 * Builds the call that takes an account's deposit out of the EntryPoint and settles how much it
 * can move. The amount, the call data, preVerificationGas and the prefund depend on one another,
 * so the call is encoded anew for each amount tried. It is all computation on its arguments, with
 * no request to the chain.
 */
#include "state/deposit_withdrawal.hpp"

#include "wallet/abi.hpp"
#include "wallet/hex.hpp"
#include "wallet/pre_verification_gas.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {

std::string withdrawDepositCallData(std::string_view entryPoint, std::string_view account,
                                    const wallet::Uint256& amount) {
  // The inner call is turned from hex into bytes because execute takes it as a bytes argument; the
  // value beside it is 0.
  const wallet::Bytes call = wallet::hexToBytes(
      wallet::encodeFunctionCall(wallet::abi::withdrawTo, {std::string(account), amount}));
  return wallet::encodeFunctionCall(wallet::abi::execute,
                                    {std::string(entryPoint), wallet::Uint256(0), call});
}

std::string nothingToWithdrawText(const wallet::Uint256& deposit, const wallet::Uint256& prefund) {
  return "The gas deposit (" + wallet::formatUnits(deposit, 18) +
         " ETH) is not more than a withdrawal would hold back for its own gas (" +
         wallet::formatUnits(prefund, 18) + " ETH).";
}

std::optional<Withdrawal> withdrawal(wallet::UserOperation op, std::string_view entryPoint,
                                     const wallet::Uint256& deposit) {
  // The amount's bytes change preVerificationGas a little, and with it the prefund: a few
  // rounds settle on an amount the prefund of its own operation leaves room for.
  wallet::Uint256 amount = deposit;
  for (int round = 0; round < 8; ++round) {
    op.callData = withdrawDepositCallData(entryPoint, op.sender, amount);
    op.preVerificationGas = wallet::chosenPreVerificationGas(op);
    const wallet::Uint256 prefund = wallet::maxGasCharge(op);
    // Tested first, so that the subtractions below cannot go under zero.
    if (prefund >= deposit) return std::nullopt;
    // With a deposit of 1000 and a prefund of 300, the first round lowers 1000 to 700. If the
    // prefund is then 299, 700 fits within 701 and is returned.
    if (amount <= deposit - prefund) return Withdrawal{std::move(op), amount};
    amount = deposit - prefund;
  }
  return std::nullopt;
}

}  // namespace varkesto::state
