/*
 * Checks the chain from private key to printed address against published values: Keccak-256, the
 * EIP-55 checksum that is built on it, and the key's range on secp256k1. Valid inputs are compared
 * with known results, and refused ones with their exact error text where a message is promised.
 * Generated keys are read back through the same parser that takes a user's key. The last lines are
 * checked at compile time and keep secret types from being streamed.
 */
#include <string>

#include <gtest/gtest.h>

#include "wallet/address.hpp"
#include "wallet/keccak.hpp"
#include "wallet/private_key.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

// Hashing works on bytes, so text is passed by its character codes, without a terminating zero.
Bytes ascii(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Published Keccak-256 vectors (the Keccak team's, as Ethereum uses them).
TEST(keccak, known_vectors) {
  struct Case {
    std::string input;
    const char* hash;
  };
  const Case cases[] = {
      {"", "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"The quick brown fox jumps over the lazy dog",
       "0x4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
      {"transfer(address,uint256)",
       "0xa9059cbb2ab09eb219583f4a59a5d0623ade346d962bcd4e46b11da047c9049b"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesToHex(keccak256(ascii(c.input))), c.hash);
  EXPECT_EQ(keccak256Hex("0x"), cases[0].hash);  // hex input is hashed as its bytes
  EXPECT_EQ(keccak256Hex("0x616263"), cases[1].hash);
}

// EIP-55's own examples.
TEST(address, eip55_examples) {
  // The first two have upper-case letters throughout and the next two lower-case ones, so a
  // checksum that simply mixed cases would fail on them.
  const char* examples[] = {
      "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
      "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
  };
  for (std::string e : examples) {
    // The lower-case form carries no checksum. It must be accepted as an address and also lead
    // back to the mixed-case original.
    std::string lower = e;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(checksumAddress(lower), e);
    EXPECT_TRUE(isAddress(e)) << e;
    EXPECT_TRUE(isAddress(lower)) << lower;
  }
}

TEST(address, strict_test) {
  const std::string good = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  std::string oneCaseChanged = good;
  // Still the same 20 bytes; just the checksum is broken. This separates the strict test from a
  // mere check of length and digits.
  oneCaseChanged[3] = 'A';  // "a" -> "A"
  struct Case {
    std::string text;
    bool address;
  };
  // Around the checksum cases stand the shape errors: an upper-case "0X", a space on either side,
  // 39 and 41 digits, a "g" as the last digit, and empty text.
  const Case cases[] = {
      {oneCaseChanged, false},
      {"0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", false},  // all upper, not its checksum
      {"0X5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", false},
      {" " + good, false},
      {good + " ", false},
      {good.substr(0, 41), false},
      {good + "a", false},
      {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaeg", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAddress(c.text), c.address) << c.text;
  try {
    // Conversion to bytes applies the same strict test and names the refused text in quotes.
    addressBytes(oneCaseChanged);
    ADD_FAILURE();
  } catch (const WalletError& e) {
    EXPECT_EQ(std::string(e.what()), "Address \"" + oneCaseChanged + "\" is invalid.");
  }
}

TEST(private_key, known_keys_give_known_addresses) {
  struct Case {
    const char* key;
    const char* address;
  };
  // The last key is written in upper case, so the parser must accept both cases of hex digits.
  const Case cases[] = {
      {"0x0000000000000000000000000000000000000000000000000000000000000001",
       "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
      // anvil's first development account
      {"0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80",
       "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"},
      {"0x4C0883A69102937D6231471B5DBB6204FE5129617082792AE468D01A3F362318",
       "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"},
  };
  for (const auto& c : cases) EXPECT_EQ(privateKeyToAddress(c.key), c.address);
}

TEST(private_key, malformed_and_out_of_range) {
  const std::string malformed = "invalid private key, expected hex or 32 bytes, got string";
  const std::string range =
      "invalid private key, expected a value in the range 1 to n - 1 (n: the secp256k1 group "
      "order)";
  // The message is a reference to one of the two strings above, which outlive the table.
  struct Case {
    std::string key;
    const std::string& message;
  };
  // Shape comes before range: 63 or 65 digits and non-hex digits are malformed, while zero, n and
  // anything above n are well formed but no valid scalar.
  const Case cases[] = {
      {"0x" + std::string(63, '1'), malformed},
      {"0x" + std::string(65, '1'), malformed},
      {"0x" + std::string(62, '1') + "zz", malformed},
      {"", malformed},
      {"0x" + std::string(64, '0'), range},
      {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", range},  // n
      {"0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", range},
  };
  for (const auto& c : cases) {
    try {
      PrivateKey::fromHex(c.key);
      // Reached when the key was accepted. It names the key, since the loop itself gives no hint
      // which case failed.
      ADD_FAILURE() << c.key;
    } catch (const WalletError& e) {
      EXPECT_EQ(e.what(), c.message) << c.key;
    }
  }
  // n - 1 is the largest valid key.
  EXPECT_NO_THROW(
      PrivateKey::fromHex("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140"));
}

// 66 is "0x" plus 64 digits, so a key that starts with zero bytes must keep them.
TEST(private_key, generated_keys_are_66_characters_and_distinct) {
  std::string previous;
  for (int i = 0; i < 50; ++i) {
    std::string text(generatePrivateKey().reveal());
    EXPECT_EQ(text.size(), 66u);
    EXPECT_EQ(PrivateKey::fromHex(text).toHex().reveal(), text);  // valid and lower case
    // Compared with the key just before it, enough to catch a generator that repeats itself.
    EXPECT_NE(text, previous);
    previous = text;
  }
}

// True for a type when writing it to a stream compiles. The assertions below turn that into a
// build error for the two secret types, so adding an output operator, or a conversion that enables
// one, cannot go unnoticed and put a key into a log.
template <class T>
concept Printable = requires(std::ostream& os, const T& t) {
  os << t;
};
static_assert(!Printable<PrivateKey>);
static_assert(!Printable<SecretText>);

}  // namespace
}  // namespace varkesto::wallet
