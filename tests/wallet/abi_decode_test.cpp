// Decoding against what the encoder writes (round trips) and against bytes no encoder writes.
#include "wallet/abi_decode.hpp"

#include <gtest/gtest.h>

#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/exit_call_data.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

const std::string kTo = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kSender = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

// Pads to one 32-byte word on the left, as numbers are encoded: word("20") is 32 and word("") is
// zero. At most 64 digits may be passed, or the subtraction wraps.
std::string word(std::string_view hexDigits) {
  return std::string(64 - hexDigits.size(), '0') + std::string(hexDigits);
}

TEST(abi_decode, round_trips_every_type) {
  using T = AbiType;
  const std::vector<AbiType> types{T::Address, T::Uint256,      T::Bool,         T::Bytes32,
                                   T::Bytes,   T::AddressArray, T::Uint256Array, T::BytesArray};
  // The values stand in the order of `types`. The long number is 2^256 - 1, the largest a word can
  // hold. The 33-byte element spills into a second, padded word, next to an empty element that has
  // no data at all.
  const std::vector<AbiValue> values{
      kTo,
      Uint256("115792089237316195423570985008687907853269984665640564039457584007913129639935"),
      true,
      Bytes(32, 0xab),
      Bytes{1, 2, 3},
      std::vector<std::string>{kTo, kSender},
      std::vector<Uint256>{0, 7},
      std::vector<Bytes>{{}, Bytes(33, 9)}};
  EXPECT_EQ(abiDecode(types, abiEncode(types, values)), values);
  // Empty dynamic values have a length or count of zero and nothing after it, here with one as the
  // last thing in the data.
  EXPECT_EQ(abiDecode({T::Bytes, T::BytesArray},
                      abiEncode({T::Bytes, T::BytesArray}, {Bytes{}, std::vector<Bytes>{}})),
            (std::vector<AbiValue>{Bytes{}, std::vector<Bytes>{}}));
}

TEST(abi_decode, reads_the_calls_the_wallet_makes) {
  // Serves twice: decoded by itself here, and below as the inner call data of a batch.
  const Bytes transfer = hexToBytes(encodeFunctionCall(abi::transfer, {kTo, Uint256(1500000)}));
  EXPECT_EQ(decodeFunctionCall(abi::transfer, transfer),
            (std::vector<AbiValue>{kTo, Uint256(1500000)}));

  // The first call leaves out `.data` and the second `.value`; the decoded batch must show them as
  // empty bytes and 0. Addresses come back in checksum form, hence checksumAddress() around the
  // constant in the expectation.
  const std::vector<AccountCall> calls{{.target = kTo, .value = 5},
                                       {.target = std::string(kUsdgAddress), .data = transfer}};
  const Bytes batch = hexToBytes(encodeExecuteBatchCallData(calls));
  EXPECT_TRUE(isCallOf(abi::executeBatch, batch));
  EXPECT_FALSE(isCallOf(abi::execute, batch));
  EXPECT_EQ(decodeFunctionCall(abi::executeBatch, batch),
            (std::vector<AbiValue>{std::vector<std::string>{kTo, checksumAddress(kUsdgAddress)},
                                   std::vector<Uint256>{5, 0}, std::vector<Bytes>{{}, transfer}}));

  UserOperation op;
  op.sender = kSender;
  // 3 * 2^64 + 9: parts above and below bit 64, so a nonce cut to 64 bits would come back as 9.
  op.nonce = Uint256(3) << 64 | 9;
  op.callData = encodeExecuteBatchCallData(calls);
  op.signature = "0x" + std::string(130, '1');
  const auto args =
      decodeFunctionCall(abi::handleOps, hexToBytes(encodeHandleOpsCallData(op, kTo)));
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(std::get<std::string>(args[1]), kTo);
  const auto& ops = std::get<std::vector<AbiTuple>>(args[0]);
  ASSERT_EQ(ops.size(), 1u);
  // decodeFunctionCall leaves each tuple as its encoded bytes, so the fields need a second decode
  // with the tuple's own types. The indexes follow the tuple's order: 0 sender, 1 nonce, 3
  // callData, 10 signature.
  const auto fields = abiDecode(userOpTupleTypes(), ops[0].encoded);
  EXPECT_EQ(std::get<std::string>(fields[0]), kSender);
  EXPECT_EQ(std::get<Uint256>(fields[1]), op.nonce);
  EXPECT_EQ(std::get<Bytes>(fields[3]), batch);
  EXPECT_EQ(bytesToHex(std::get<Bytes>(fields[10])), *op.signature);
}

TEST(abi_decode, malformed_data_is_a_wallet_error) {
  using T = AbiType;
  // A multiple of 32 so close to 2^256 that adding one word to it wraps round to 0; a bounds check
  // that adds before it compares would let it through.
  const std::string far = word("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe0");
  struct Case {
    const char* name;
    std::vector<AbiType> types;
    std::string hex;  // without "0x"
  };
  // Each row breaks one rule of the layout. For "a length past the end" the offset 0x20 is good,
  // but the length says 33 bytes where 32 follow. For "a tuple cut short" the count and the
  // element offset are good, but one word stands where a head of eleven fields should be.
  const Case cases[] = {
      {"empty for a word", {T::Uint256}, ""},
      {"a short word", {T::Uint256}, std::string(62, '0')},
      {"an address with high bytes", {T::Address}, word("1" + std::string(40, '0'))},
      {"a bool of 2", {T::Bool}, word("2")},
      {"an offset past the end", {T::Bytes}, word("40")},
      {"an offset near 2^256", {T::Bytes}, far},
      {"a length past the end", {T::Bytes}, word("20") + word("21") + word("")},
      {"a length near 2^256", {T::Bytes}, word("20") + far},
      {"an array longer than its data", {T::Uint256Array}, word("20") + word("2") + word("1")},
      {"a huge array count", {T::AddressArray}, word("20") + far},
      {"an element offset past the end", {T::BytesArray}, word("20") + word("1") + word("60")},
      {"a tuple cut short", {T::UserOpArray}, word("20") + word("1") + word("20") + word("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(abiDecode(c.types, hexToBytes("0x" + c.hex)), WalletError);
  }
  // Two bytes cannot hold the four-byte selector. The next check passes a well-formed call to
  // another function, which must be refused rather than read as a transfer.
  EXPECT_THROW(decodeFunctionCall(abi::transfer, Bytes{0xa9, 0x05}), WalletError);
  EXPECT_THROW(
      decodeFunctionCall(abi::transfer, hexToBytes(encodeFunctionCall(abi::isOwner, {kTo}))),
      WalletError);
}

// Every cut of a real call fails cleanly or decodes; none throws anything else.
TEST(abi_decode, every_prefix_of_a_call_is_safe) {
  UserOperation op;
  op.sender = kSender;
  op.callData = encodeExecuteBatchCallData({{.target = kTo, .value = 1}});
  op.signature = "0x00";
  const Bytes call = hexToBytes(encodeHandleOpsCallData(op, kTo));
  // Starts at 0, the empty input, and stops one byte short of the whole call. Only WalletError is
  // caught, so any other exception ends the test as a failure.
  for (std::size_t n = 0; n < call.size(); ++n) {
    const Bytes cut(call.begin(), call.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      decodeFunctionCall(abi::handleOps, cut);
    } catch (const WalletError&) {
    }
  }
  // Without this, a decoder that refused everything would pass the loop above.
  EXPECT_NO_THROW(decodeFunctionCall(abi::handleOps, call));
}

}  // namespace
}  // namespace varkesto::wallet
