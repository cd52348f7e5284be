// preVerificationGas and the fees an operation offers.
#include <algorithm>

#include <gtest/gtest.h>

#include "wallet/pre_verification_gas.hpp"
#include "wallet/user_op_fees.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::wallet {
namespace {

const std::string kWallet = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const std::string kTo = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

UserOperation opWith(const std::string& callData) {
  return fillUserOpDefaults({.sender = kWallet, .callData = callData});
}

TEST(pre_verification_gas, stays_above_what_the_bundler_asked_for_each_kind) {
  // The least that Alto's strict route accepted for the wallet's own operations on the dev
  // stack. Its own model counts the signature twice over, so it asks more than the standard
  // calculation; the head room covers that.
  struct Case {
    const char* kind;
    std::string callData;
    std::uint64_t bundlerMinimum;
  } cases[] = {
      {"ETH", encodeTransferCallData("ETH", kTo, Uint256(10000)), 47144},
      {"USDG", encodeTransferCallData("USDG", kTo, Uint256(2500000)), 47843},
      {"recovery", encodeRotateShardACallData(kTo), 46684},
  };
  for (const auto& c : cases) {
    UserOperation op = opWith(c.callData);
    EXPECT_GT(chosenPreVerificationGas(op), Uint256(c.bundlerMinimum)) << c.kind;
    EXPECT_GE(chosenPreVerificationGas(op), Uint256(kMinPreVerificationGas)) << c.kind;
    EXPECT_GE(chosenPreVerificationGas(op), standardPreVerificationGas(op) * 11 / 10) << c.kind;
  }
}

TEST(pre_verification_gas, counts_calldata_not_the_prices_or_limits_it_is_given) {
  UserOperation op = opWith(encodeTransferCallData("ETH", kTo, Uint256(1)));
  const Uint256 base = standardPreVerificationGas(op);
  UserOperation priced = op;
  priced.maxFeePerGas = Uint256(123456789012ULL);
  priced.preVerificationGas = 1;
  priced.callGasLimit = 1;
  EXPECT_EQ(standardPreVerificationGas(priced), base);
  // One more non-zero word of calldata: 32 bytes at 16, one more packed word at 4.
  UserOperation longer = op;
  longer.callData += std::string(64, 'f');
  EXPECT_EQ(standardPreVerificationGas(longer), base + 32 * 16 + 4);
  // A longer signature weighs the same way.
  EXPECT_EQ(standardPreVerificationGas(op, kSignatureBytes + 32), base + 32 * 16 + 4);
  // A large initCode (an account deployed with the operation) lifts it over the floor.
  UserOperation deploying = op;
  deploying.initCode = "0x" + std::string(2 * 400, 'a');
  EXPECT_GT(chosenPreVerificationGas(deploying), Uint256(kMinPreVerificationGas) + 6000);
}

TEST(user_op_fees, a_quarter_over_the_base_fee_and_a_fifth_over_the_tip) {
  const Uint256 gwei = 1000000000;
  const UserOpFees floor = defaultUserOpFees();
  EXPECT_EQ(floor.maxPriorityFeePerGas, gwei / 10);
  struct Case {
    Uint256 baseFee, tip;
    Uint256 maxFee, maxPriority;
  } cases[] = {
      {0, 0, gwei / 10, gwei / 10},                // nothing known: the tip's floor alone
      {8, gwei / 100, 10 + gwei / 10, gwei / 10},  // a quiet chain: the tip's floor
      {8, gwei, 10 + gwei * 6 / 5, gwei * 6 / 5},  // the dev chain at rest
      {gwei, gwei, gwei * 5 / 4 + gwei * 6 / 5, gwei * 6 / 5},
      {5 * gwei, gwei, 5 * gwei * 5 / 4 + gwei * 6 / 5, gwei * 6 / 5},
      {50 * gwei, 2 * gwei, 50 * gwei * 5 / 4 + 2 * gwei * 6 / 5, 2 * gwei * 6 / 5},
      {7, 3, 8 + gwei / 10, gwei / 10},  // the quarter and the fifth round down
  };
  for (const auto& c : cases) {
    UserOpFees fees = userOpFees({.baseFee = c.baseFee, .priorityFee = c.tip});
    EXPECT_EQ(fees.maxFeePerGas, c.maxFee) << c.baseFee << " " << c.tip;
    EXPECT_EQ(fees.maxPriorityFeePerGas, c.maxPriority) << c.baseFee << " " << c.tip;
    // What a bundler asks (1.2 x base fee + the suggested tip, from Alto) is always met.
    EXPECT_GE(fees.maxFeePerGas, c.baseFee * 12 / 10 + c.tip);
    EXPECT_GE(fees.maxPriorityFeePerGas, c.tip);
    // At a steady base fee the price held back is at most 1.25 x the price paid.
    const Uint256 paid = std::min(fees.maxFeePerGas, c.baseFee + fees.maxPriorityFeePerGas);
    EXPECT_LE(fees.maxFeePerGas * 4, paid * 5) << c.baseFee << " " << c.tip;
  }
}

}  // namespace
}  // namespace varkesto::wallet
