// simulateHandleOp's call data and the decoding of its two reverts, ExecutionResult and FailedOp.
#include <gtest/gtest.h>

#include "wallet/abi.hpp"
#include "wallet/exit_call_data.hpp"
#include "wallet/hex.hpp"
#include "wallet/op_simulation.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

const std::string kWallet = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

// One 32-byte ABI word as 64 hex digits without "0x", so words can be joined with +. Zero becomes
// "0" and then 63 more zeros in front.
std::string word(const Uint256& value) {
  std::string hex = toQuantity(value).substr(2);
  return std::string(64 - hex.size(), '0') + hex;
}

// Eight hex digits without "0x", ready to stand in front of the words.
std::string selector(std::string_view signature) {
  auto s = functionSelector(signature);
  return bytesToHex(s).substr(2);
}

const std::string kExecution =
    selector("ExecutionResult(uint256,uint256,uint48,uint48,bool,bytes)");
const std::string kFailed = selector("FailedOp(uint256,string)");

// FailedOp(0, reason) as the EntryPoint reverts with it.
std::string failedOp(const std::string& reason) {
  std::string text = bytesToHex(Bytes(reason.begin(), reason.end())).substr(2);
  // Zeros up to the next full word. "AA21 didn't pay prefund" has 23 bytes, 46 digits, so 18 zeros
  // follow; the outer modulo keeps an empty or exactly full text from gaining an extra word.
  text += std::string((64 - text.size() % 64) % 64, '0');
  // The head is the operation index 0 and the offset 64, just past the two head words. The length
  // counts the text's bytes without the padding.
  return "0x" + kFailed + word(0) + word(64) + word(reason.size()) + text;
}

TEST(op_simulation, decodes_execution_results) {
  // ExecutionResult(preOpGas, paid, validAfter, validUntil, targetSuccess, targetResult "").
  const std::string data = "0x" + kExecution + word(61234) + word(Uint256("145000000000000")) +
                           word(0) + word(0) + word(0) + word(192) + word(0);
  auto revert = decodeSimulationRevert(hexToBytes(data));
  // Stops before std::get, which would throw on the other alternative.
  ASSERT_TRUE(std::holds_alternative<ExecutionResult>(revert));
  const auto& result = std::get<ExecutionResult>(revert);
  EXPECT_EQ(result.preOpGas, 61234);
  EXPECT_EQ(result.paid, Uint256("145000000000000"));
  EXPECT_EQ(result.validUntil, 0u);
  UserOperation op;
  op.maxFeePerGas = 1000000000;
  // Gas is the amount paid divided by the price: 145000000000000 / 1000000000 = 145000.
  EXPECT_EQ(simulatedGas(result, op), 145000);
  op.maxFeePerGas = 999999999;  // rounded up
  // At the slightly lower price the quotient is just over 145000. Rounding down would give a gas
  // figure that does not cover the payment.
  EXPECT_EQ(simulatedGas(result, op), 145001);
}

TEST(op_simulation, decodes_failed_ops_with_their_reason) {
  // The empty reason has a length word and no text, and the last one spills into further words.
  // Both are places where reading the padding goes wrong.
  for (const std::string reason :
       {"AA21 didn't pay prefund", "AA25 invalid account nonce", "",
        "AA23 reverted (or OOG) and a reason longer than one word of 32 bytes"}) {
    auto revert = decodeSimulationRevert(hexToBytes(failedOp(reason)));
    ASSERT_TRUE(std::holds_alternative<FailedOp>(revert)) << reason;
    EXPECT_EQ(std::get<FailedOp>(revert).reason, reason);
    EXPECT_EQ(std::get<FailedOp>(revert).opIndex, 0);
  }
}

TEST(op_simulation, refuses_other_reverts_and_short_encodings) {
  const std::string good = failedOp("AA21 didn't pay prefund");
  // Beyond wrong selectors and missing words, three cases are well sized but hold bad values: a
  // bool of 2, a validAfter of 2^48, and an offset of 2^200. The last case keeps its length of 23
  // but loses the word with the text.
  const std::string cases[] = {
      "0x",
      "0x08c379a0" + word(32) + word(4) + word(0),  // Error(string): not the EntryPoint's
      "0x" + kExecution + word(1),                  // cut short
      "0x" + kExecution + word(1) + word(2) + word(0) + word(0) + word(2) + word(192) + word(0),
      "0x" + kExecution + word(1) + word(2) + (std::string(51, '0') + "1" + std::string(12, '0')) +
          word(0) + word(0) + word(192) + word(0),                   // validAfter over 48 bits
      "0x" + kFailed + word(0) + word(64) + word(100),               // the reason runs past the end
      "0x" + kFailed + word(0) + word(Uint256(1) << 200) + word(0),  // offset far outside
      good.substr(0, good.size() - 64),
  };
  for (const auto& data : cases) {
    // Lengths and offsets come from the revert data itself, so they must be checked against its
    // size before anything is read.
    EXPECT_THROW(decodeSimulationRevert(hexToBytes(data)), WalletError) << data;
  }
}

TEST(op_simulation, call_data_heads_the_operation_then_an_empty_target_call) {
  UserOperation op = fillUserOpDefaults({.sender = kWallet, .callData = "0xabcd"});
  op = simulationOperation(op);
  // With both fees equal the EntryPoint charges exactly maxFeePerGas whatever the base fee is,
  // which is what lets simulatedGas divide by that one price.
  EXPECT_EQ(op.maxPriorityFeePerGas, op.maxFeePerGas);
  ASSERT_TRUE(op.signature);
  // As long as two joined 65-byte signatures, so the simulated operation has the size of a signed
  // one.
  EXPECT_EQ(hexToBytes(*op.signature).size(), 130u);
  const std::string data = encodeSimulateHandleOpCallData(op);
  const std::string tuple = bytesToHex(encodeUserOpTuple(op)).substr(2);
  EXPECT_EQ(data.substr(0, 10), "0xd6383f94");
  // Three head words, 96 bytes: the operation's offset 96, a zero target address, and the offset
  // of the target's call data. That offset is 96 plus the tuple's bytes, half its hex digits, and
  // the final zero word is the empty call data's length.
  EXPECT_EQ(data.substr(10), word(96) + word(0) + word(96 + tuple.size() / 2) + tuple + word(0));
}

}  // namespace
}  // namespace varkesto::wallet
