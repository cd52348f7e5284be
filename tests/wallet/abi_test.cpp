/*
 * Checks the encoder digit by digit against expected hex put together from 32-byte words. The
 * tests go from selectors through single values and mixed argument lists to arrays, and end with
 * values the encoder must refuse. Expected offsets are written out as numbers, so a change of
 * layout shows up here even if the decoder changed along with it.
 */
#include "wallet/abi.hpp"

#include <gtest/gtest.h>

#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

// Gives the left-padded form of numbers and addresses; bytes are padded on the right, so the tests
// add those zeros themselves.
std::string word(std::string_view hexDigits) {
  return std::string(64 - hexDigits.size(), '0') + std::string(hexDigits);
}

TEST(abi, selectors_of_the_declared_functions) {
  struct Case {
    const char* signature;
    const char* selector;
  };
  // A selector is the first four bytes of the Keccak-256 hash of the signature text, so a space or
  // a short type name such as `uint` would change it. A tuple is spelled out as its field types in
  // parentheses.
  const Case cases[] = {
      {"execute(address,uint256,bytes)", "0xb61d27f6"},
      {"executeBatch(address[],uint256[],bytes[])", "0x47e1da2a"},
      {"handleOps((address,uint256,bytes,bytes,uint256,uint256,uint256,uint256,uint256,bytes,"
       "bytes)[],address)",
       "0x1fad948c"},
      {"rotateShardA(address)", "0xe6c87d06"},
      {"rotateShardC(address)", "0x772a9fcc"},
      {"isOwner(address)", "0x2f54bf6e"},
      {"transfer(address,uint256)", "0xa9059cbb"},
      {"balanceOf(address)", "0x70a08231"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesToHex(functionSelector(c.signature)), c.selector);
  // The same texts must also come out of the declared functions, since a selector is only as good
  // as the signature it is hashed from.
  EXPECT_EQ(canonicalSignature(abi::execute), "execute(address,uint256,bytes)");
  EXPECT_EQ(canonicalSignature(abi::transfer), "transfer(address,uint256)");
  EXPECT_EQ(canonicalSignature(abi::executeBatch), "executeBatch(address[],uint256[],bytes[])");
  EXPECT_EQ(bytesToHex(functionSelector(canonicalSignature(abi::handleOps))), "0x1fad948c");
}

TEST(abi, empty_bytes_is_an_offset_and_a_zero_length) {
  // The offset 0x20 steps over the one head word; the length 0 has no data word after it.
  EXPECT_EQ(bytesToHex(abiEncode({AbiType::Bytes}, {Bytes{}})), "0x" + word("20") + word(""));
}

TEST(abi, static_and_dynamic_values) {
  const std::string to = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  auto encoded = bytesToHex(abiEncode(
      {AbiType::Address, AbiType::Uint256, AbiType::Bytes, AbiType::Bool, AbiType::Bytes32},
      {to, Uint256(255), Bytes{0xde, 0xad}, true, Bytes(32, 0x11)}));
  // Five head words take 160 bytes, so the offset of the bytes value is 0xa0. Its length 2 and its
  // data follow the whole head, with two bytes filled up by 30 zero bytes. The bytes32 value stays
  // in the head as it is.
  EXPECT_EQ(encoded, "0x" + word("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed") + word("ff") +
                         word("a0") + word("1") + std::string(64, '1') + word("2") + "dead" +
                         std::string(60, '0'));
}

// The example of the Solidity ABI encoding documentation: sam("dave", true, [1, 2, 3]).
TEST(abi, the_specifications_sam_example) {
  static const AbiFunction sam{"sam", {AbiType::Bytes, AbiType::Bool, AbiType::Uint256Array}};
  EXPECT_EQ(canonicalSignature(sam), "sam(bytes,bool,uint256[])");
  // Offsets count from after the selector. Three head words put the text at 0x60; its length word
  // and one data word take 0x40 more, so the array starts at 0xa0. 64617665 is "dave" in ASCII.
  EXPECT_EQ(
      encodeFunctionCall(sam, {Bytes{'d', 'a', 'v', 'e'}, true, std::vector<Uint256>{1, 2, 3}}),
      "0xa5643bf2" + word("60") + word("1") + word("a0") + word("4") + "64617665" +
          std::string(56, '0') + word("3") + word("1") + word("2") + word("3"));
}

TEST(abi, arrays_of_each_element_type) {
  const std::string a = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  struct Case {
    AbiType type;
    AbiValue value;
    std::string tail;  // after the one offset word
  };
  // In the bytes[] row with two elements, the empty one at 0x40 is only a length word, so the next
  // starts at 0x60. The tuples go in without a length word, because an AbiTuple already holds its
  // encoded fields: 32 bytes at 0x40, then 64 bytes at 0x60.
  const Case cases[] = {
      {AbiType::AddressArray, std::vector<std::string>{}, word("0")},
      {AbiType::AddressArray, std::vector<std::string>{a, a},
       word("2") + word("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed") +
           word("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed")},
      {AbiType::Uint256Array, std::vector<Uint256>{255}, word("1") + word("ff")},
      {AbiType::BytesArray, std::vector<Bytes>{}, word("0")},
      // Offsets count from the first offset word: two words of offsets, then each element.
      {AbiType::BytesArray, std::vector<Bytes>{{}, {0xab}},
       word("2") + word("40") + word("60") + word("0") + word("1") + "ab" + std::string(62, '0')},
      {AbiType::UserOpArray, std::vector<AbiTuple>{{Bytes(32, 0x22)}, {Bytes(64, 0x33)}},
       word("2") + word("40") + word("60") + std::string(64, '2') + std::string(128, '3')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytesToHex(abiEncode({c.type}, {c.value})), "0x" + word("20") + c.tail)
        << abiTypeName(c.type);
}

TEST(abi, refuses_bad_values) {
  struct Case {
    std::vector<AbiType> types;
    std::vector<AbiValue> values;
    const char* message;
  };
  // The first address differs from the valid one used above in the case of a single letter, which
  // breaks its EIP-55 checksum. Values are not converted to fit: `true` is no uint256, and bytes
  // and bytes[] do not stand in for each other.
  const Case cases[] = {
      {{AbiType::Address},
       {std::string("0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed")},
       "Address \"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\" is invalid."},
      {{AbiType::Bytes32}, {Bytes(31)}, "bytes32 value must be exactly 32 bytes, got 31"},
      {{AbiType::Uint256}, {true}, "ABI value does not match type uint256"},
      {{AbiType::Uint256}, {}, "ABI got 0 values for 1 types"},
      {{AbiType::AddressArray}, {std::vector<std::string>{"0x12"}}, "Address \"0x12\" is invalid."},
      {{AbiType::BytesArray}, {Bytes{}}, "ABI value does not match type bytes[]"},
      {{AbiType::Bytes}, {std::vector<Bytes>{}}, "ABI value does not match type bytes"},
  };
  for (const auto& c : cases) {
    try {
      abiEncode(c.types, c.values);
      // Reached only when the encoder accepted the row. It records the failure and lets the other
      // rows run.
      ADD_FAILURE() << c.message;
    } catch (const WalletError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace varkesto::wallet
