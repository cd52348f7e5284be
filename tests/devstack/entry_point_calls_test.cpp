/*
 * Checks how the wallet service reads data from outside: revert data turned into a readable
 * reason, and the JSON form of a user operation turned into typed fields. The first falls back to
 * its input when it cannot decode; the second throws an error that names the faulty member.
 */
#include "devstack/wallet_service/entry_point_calls.hpp"

#include <gtest/gtest.h>

#include "wallet/abi.hpp"

namespace varkesto::devstack {
namespace {

using nlohmann::json;
using wallet::AbiType;

// Encodes the arguments and drops their "0x", so that they follow directly on the four-byte
// selector.
std::string withSelector(const char* selector, const std::vector<AbiType>& types,
                         const std::vector<wallet::AbiValue>& values) {
  return std::string(selector) + wallet::bytesToHex(wallet::abiEncode(types, values)).substr(2);
}

// An ABI string and ABI bytes share one encoding, so the tests pass strings as AbiType::Bytes.
wallet::Bytes text(std::string_view s) {
  return wallet::Bytes(s.begin(), s.end());
}

TEST(entry_point_calls, reads_revert_reasons) {
  // FailedOp whose string offset points far past the end of the data.
  const std::string pastTheEnd = "0x220266b6" + std::string(64, '0') + std::string(62, 'f') + "20";
  // Unknown selectors, a selector with no arguments and an impossible offset all give back the
  // input unchanged, so no information is lost.
  struct Case {
    std::string data;
    std::string reason;
  } cases[] = {
      {withSelector("0x220266b6", {AbiType::Uint256, AbiType::Bytes},
                    {wallet::Uint256(0), text("AA25 invalid account nonce")}),
       "AA25 invalid account nonce"},
      {withSelector("0x08c379a0", {AbiType::Bytes}, {text("ERC20: no")}), "ERC20: no"},
      {"0xdeadbeef", "0xdeadbeef"},
      {"0x220266b6", "0x220266b6"},
      {pastTheEnd, pastTheEnd},
  };
  for (const auto& c : cases) EXPECT_EQ(revertReason(c.data), c.reason) << c.data;
}

// A well-formed operation that the tests below copy and spoil. The 260 digits of signature are 130
// bytes, room for two 65-byte signatures.
json wireOp() {
  return {{"sender", "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789"},
          {"nonce", "0x1"},
          {"initCode", "0x"},
          {"callData", "0xb61d27f6"},
          {"callGasLimit", "0x186a0"},
          {"verificationGasLimit", "0x249f0"},
          {"preVerificationGas", "0xc350"},
          {"maxFeePerGas", "0x3b9aca00"},
          {"maxPriorityFeePerGas", "0x5f5e100"},
          {"paymasterAndData", "0x"},
          {"signature", "0x" + std::string(260, 'a')}};
}

TEST(entry_point_calls, reads_the_wire_form) {
  BundledUserOp op = parseWireUserOp(wireOp());
  // The address comes back in lower case whatever the case on the wire.
  EXPECT_EQ(op.sender, "0x5ff137d4b0fdcd49dca30c7cf57e578a026d2789");
  EXPECT_EQ(op.nonce, 1);
  EXPECT_EQ(op.callGasLimit, 100000);
  EXPECT_EQ(op.callData, (wallet::Bytes{0xb6, 0x1d, 0x27, 0xf6}));
  EXPECT_EQ(op.signature.size(), 130u);
}

TEST(entry_point_calls, refuses_a_malformed_wire_form_naming_the_member) {
  // A null value stands for a member that is left out altogether.
  struct Case {
    const char* member;
    json value;
  } cases[] = {{"sender", "0x1234"},   {"sender", nullptr},          {"nonce", "1"},
               {"nonce", 1},           {"callData", "0xabc"},        {"signature", "zz"},
               {"maxFeePerGas", "0x"}, {"paymasterAndData", nullptr}};
  for (const auto& c : cases) {
    // Each case starts from a fresh valid operation, so the member under test is the only thing
    // wrong.
    json wire = wireOp();
    if (c.value.is_null())
      wire.erase(c.member);
    else
      wire[c.member] = c.value;
    try {
      parseWireUserOp(wire);
      // Reached only when parsing did not throw; an exception of another type escapes the catch
      // and fails the test too.
      ADD_FAILURE() << c.member << " " << c.value;
    } catch (const UserOpFormatError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("userOp.") + c.member + " is missing or malformed");
    }
  }
  // Input that is no object at all must raise the same error type, not a JSON library exception.
  EXPECT_THROW(parseWireUserOp(json::array()), UserOpFormatError);
}

}  // namespace
}  // namespace varkesto::devstack
