/*
 * Checks the bytes of transfer and rotation calls, the defaults and JSON form of a user operation,
 * and which fields its hash covers. The call data tests cut the encoding into 32-byte words and
 * compare each with a left-padded hex value. The hash tests start from one base operation and
 * change one thing at a time, so a failure points at a single field.
 */
#include "wallet/user_operation.hpp"

#include <gtest/gtest.h>

#include "wallet/hex.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

const std::string kTo = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kSender = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

// Returns word number `index`, counted from `offset`, as 64 hex digits without "0x", ready to
// compare with padded(). An offset of 4 skips the selector.
std::string word(const Bytes& data, std::size_t offset, std::size_t index) {
  return bytesToHex(std::span(data).subspan(offset + 32 * index, 32)).substr(2);
}
// Takes at most 64 digits, since a longer text would make the unsigned subtraction wrap.
std::string padded(std::string_view digits) {
  return std::string(64 - digits.size(), '0') + std::string(digits);
}

TEST(transfer_call_data, eth_is_execute_with_empty_data) {
  Bytes data = hexToBytes(encodeTransferCallData("ETH", kTo, Uint256(1000)));
  // 4 selector bytes plus four words: recipient, amount, data offset and a data length of zero.
  ASSERT_EQ(data.size(), 132u);
  EXPECT_EQ(bytesToHex(std::span(data).first(4)), "0xb61d27f6");
  EXPECT_EQ(word(data, 4, 0), padded("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"));
  EXPECT_EQ(word(data, 4, 1), padded("3e8"));
  // The data offset 0x60 = 96 is the size of the three head words before it.
  EXPECT_EQ(word(data, 4, 2), padded("60"));
  EXPECT_EQ(word(data, 4, 3), padded(""));
}

TEST(transfer_call_data, other_assets_call_the_usdg_token) {
  // Asset names here are matched in either case, and an empty name also means the token.
  for (const char* asset : {"USDG", "usdg", ""}) {
    Bytes data = hexToBytes(encodeTransferCallData(asset, kTo, Uint256(2500000)));
    // 4 + 128 + 96: the inner call of 68 bytes is padded to three words.
    ASSERT_EQ(data.size(), 228u) << asset;
    // The outer call goes to the token contract with zero ETH; the recipient appears only inside
    // the inner call.
    EXPECT_EQ(word(data, 4, 0), padded("5fc5360d0400a0fd4f2af552add042d716f1d168"));
    EXPECT_EQ(word(data, 4, 1), padded(""));
    EXPECT_EQ(word(data, 4, 2), padded("60"));
    // 0x44 = 68 bytes: the inner selector and two argument words.
    EXPECT_EQ(word(data, 4, 3), padded("44"));
    EXPECT_EQ(bytesToHex(std::span(data).subspan(4 + 128, 4)), "0xa9059cbb");
    EXPECT_EQ(word(data, 4 + 128 + 4, 0), padded("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"));
    EXPECT_EQ(word(data, 4 + 128 + 4, 1), padded("2625a0"));
    // The 28 zero bytes that bring 68 up to 96.
    EXPECT_EQ(bytesToHex(std::span(data).subspan(4 + 128 + 68)), "0x" + std::string(56, '0'));
  }
}

TEST(transfer_call_data, refuses_an_invalid_recipient) {
  // Differs from kTo only in the case of one letter, which breaks the EIP-55 checksum.
  EXPECT_THROW(encodeTransferCallData("ETH", "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", 1),
               WalletError);
  Bytes rotate = hexToBytes(encodeRotateShardACallData(kTo));
  ASSERT_EQ(rotate.size(), 36u);
  EXPECT_EQ(bytesToHex(std::span(rotate).first(4)), "0xe6c87d06");
  EXPECT_THROW(encodeRotateShardACallData("0x12"), WalletError);
}

TEST(user_op, defaults_and_explicit_zero) {
  // A gas limit set to 0 must stay 0; only an unset one receives the default of 100000.
  auto op = fillUserOpDefaults({.sender = kSender, .callData = "0x", .callGasLimit = Uint256(0)});
  EXPECT_EQ(op.callGasLimit, 0);
  EXPECT_EQ(fillUserOpDefaults({.sender = kSender, .callData = "0x"}).callGasLimit, 100000);
  // Compares the whole dump, so member order counts too, and an unsigned operation must have no
  // signature member.
  EXPECT_EQ(toWireUserOp(fillUserOpDefaults({.sender = kSender, .callData = "0xab"})).dump(),
            R"({"sender":")" + kSender +
                R"(","nonce":"0x0","initCode":"0x","callData":"0xab","callGasLimit":"0x186a0",)"
                R"("verificationGasLimit":"0x249f0","preVerificationGas":"0xc350",)"
                R"("maxFeePerGas":"0x3b9aca00","maxPriorityFeePerGas":"0x5f5e100",)"
                R"("paymasterAndData":"0x"})");
  // 260 digits are 130 bytes, the length of two joined signatures.
  op.signature = "0x" + std::string(260, 'a');
  EXPECT_EQ(toWireUserOp(op).back(), op.signature);
}

TEST(user_op, hash_depends_on_every_signed_field_only) {
  const UserOperation base =
      fillUserOpDefaults({.sender = kSender, .callData = encodeRotateShardACallData(kTo)});
  const std::string h = getUserOpHash(base);
  EXPECT_EQ(h.size(), 66u);
  EXPECT_EQ(getUserOpHash(base, kEntryPointV06, kChainId), h);

  UserOperation signedOp = base;
  // The signature is made over the hash, so it cannot be part of it.
  signedOp.signature = "0x01";
  EXPECT_EQ(getUserOpHash(signedOp), h);
  UserOperation lower = base;
  // The hash works on address bytes, so letter case makes no difference.
  lower.sender = "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359";
  EXPECT_EQ(getUserOpHash(lower), h);
  UserOperation emptyInit = base;
  // An empty text and "0x" both stand for no bytes.
  emptyInit.initCode = "";
  EXPECT_EQ(getUserOpHash(emptyInit), h);

  // Seven copies of the base, each altered in one field below.
  std::vector<UserOperation> changed(7, base);
  changed[0].nonce = 1;
  changed[1].callGasLimit = 1;
  changed[2].verificationGasLimit = 1;
  changed[3].preVerificationGas = 1;
  changed[4].maxFeePerGas = 1;
  changed[5].maxPriorityFeePerGas = 1;
  // One zero byte is not the same as no bytes, so the hash must change.
  changed[6].paymasterAndData = "0x00";
  for (const auto& op : changed) EXPECT_NE(getUserOpHash(op), h);
  EXPECT_NE(getUserOpHash(base, kEntryPointV06, 1), h);
  EXPECT_NE(getUserOpHash(base, kTo), h);
  EXPECT_THROW(getUserOpHash(base, "0x1234"), WalletError);
}

TEST(user_op, wire_form_round_trips) {
  auto op = fillUserOpDefaults(
      {.sender = kSender, .callData = "0xab", .nonce = Uint256(7), .maxFeePerGas = Uint256(5)});
  auto back = fillUserOpDefaults(fromWireUserOp(toWireUserOp(op)));
  EXPECT_EQ(getUserOpHash(back), getUserOpHash(op));
  // A null member reads as unset, and the short sender shows that reading does not test addresses.
  EXPECT_EQ(fromWireUserOp(nlohmann::ordered_json::parse(R"({"sender":"0x1","nonce":null})")).nonce,
            std::nullopt);
  // Numbers must come as "0x" hex text; a JSON number and a text without the prefix both fail.
  EXPECT_THROW(fromWireUserOp(nlohmann::ordered_json::parse(R"({"nonce":7})")), WalletError);
  EXPECT_THROW(fromWireUserOp(nlohmann::ordered_json::parse(R"({"nonce":"12"})")), WalletError);
}

}  // namespace
}  // namespace varkesto::wallet
