#include "wallet/abi.hpp"

#include <gtest/gtest.h>

#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

std::string word(std::string_view hexDigits) {
  return std::string(64 - hexDigits.size(), '0') + std::string(hexDigits);
}

TEST(abi, selectors_of_the_declared_functions) {
  struct Case {
    const char* signature;
    const char* selector;
  };
  const Case cases[] = {
      {"execute(address,uint256,bytes)", "0xb61d27f6"},
      {"executeBatch(address[],uint256[],bytes[])", "0x47e1da2a"},
      {"rotateShardA(address)", "0xe6c87d06"},
      {"rotateShardC(address)", "0x772a9fcc"},
      {"isOwner(address)", "0x2f54bf6e"},
      {"transfer(address,uint256)", "0xa9059cbb"},
      {"balanceOf(address)", "0x70a08231"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesToHex(functionSelector(c.signature)), c.selector);
  EXPECT_EQ(canonicalSignature(abi::execute), "execute(address,uint256,bytes)");
  EXPECT_EQ(canonicalSignature(abi::transfer), "transfer(address,uint256)");
}

TEST(abi, empty_bytes_is_an_offset_and_a_zero_length) {
  EXPECT_EQ(bytesToHex(abiEncode({AbiType::Bytes}, {Bytes{}})), "0x" + word("20") + word(""));
}

TEST(abi, static_and_dynamic_values) {
  const std::string to = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  auto encoded = bytesToHex(abiEncode(
      {AbiType::Address, AbiType::Uint256, AbiType::Bytes, AbiType::Bool, AbiType::Bytes32},
      {to, Uint256(255), Bytes{0xde, 0xad}, true, Bytes(32, 0x11)}));
  EXPECT_EQ(encoded, "0x" + word("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed") + word("ff") +
                         word("a0") + word("1") + std::string(64, '1') + word("2") + "dead" +
                         std::string(60, '0'));
}

TEST(abi, refuses_bad_values) {
  struct Case {
    std::vector<AbiType> types;
    std::vector<AbiValue> values;
    const char* message;
  };
  const Case cases[] = {
      {{AbiType::Address},
       {std::string("0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed")},
       "Address \"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\" is invalid."},
      {{AbiType::Bytes32}, {Bytes(31)}, "bytes32 value must be exactly 32 bytes, got 31"},
      {{AbiType::Uint256}, {true}, "ABI value does not match type uint256"},
      {{AbiType::Uint256}, {}, "ABI got 0 values for 1 types"},
  };
  for (const auto& c : cases) {
    try {
      abiEncode(c.types, c.values);
      ADD_FAILURE() << c.message;
    } catch (const WalletError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace varkesto::wallet
