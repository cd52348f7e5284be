/*
 * Pins down how text becomes bytes and numbers in the wallet, and back. Byte strings need whole
 * bytes after a lower-case "0x", while quantities are minimal hex numbers that may have an odd
 * digit count. Malformed text and values outside 256 bits must raise WalletError and not be cut to
 * fit. The tests run both directions, so a change in the writer or the reader shows up.
 */
#include "wallet/hex.hpp"

#include <gtest/gtest.h>

#include "wallet/uint256.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

TEST(hex, is_hex) {
  struct Case {
    const char* text;
    bool hex;
  };
  // A bare "0x" and an odd digit count both pass, so this test is looser than hexToBytes, which
  // refuses "0x123".
  const Case cases[] = {{"0x", true},     {"0xAbC1", true}, {"0x0", true},   {"0X12", false},
                        {"12", false},    {"", false},      {"0xg1", false}, {" 0x12", false},
                        {"0x12 ", false}, {"x", false}};
  for (const auto& c : cases) EXPECT_EQ(isHex(c.text), c.hex) << c.text;
}

TEST(hex, round_trips_and_writes_lower_case) {
  EXPECT_EQ(hexToBytes("0x"), Bytes{});
  EXPECT_EQ(hexToBytes("0x00fFaB"), (Bytes{0x00, 0xff, 0xab}));
  EXPECT_EQ(bytesToHex(Bytes{0x00, 0xff, 0xab}), "0x00ffab");
  EXPECT_EQ(bytesToHex(Bytes{}), "0x");
}

TEST(hex, refuses_malformed_text) {
  for (const char* bad : {"0x123", "00", "0xzz", "0X00"}) {
    try {
      hexToBytes(bad);
      ADD_FAILURE() << bad;
    } catch (const WalletError& e) {
      // The message repeats the input as it was given, which the callers' error texts depend on.
      EXPECT_EQ(std::string(e.what()), std::string("Invalid hex string: ") + bad);
    }
  }
  // Well-formed hex, but one byte where 32 are required.
  EXPECT_THROW(hexToHash32("0x00"), WalletError);
}

TEST(quantity, minimal_lower_case_hex) {
  struct Case {
    Uint256 value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0x0"},
      {100000, "0x186a0"},
      {150000, "0x249f0"},
      {50000, "0xc350"},
      {1000000000, "0x3b9aca00"},
      {100000000, "0x5f5e100"},
      {std::numeric_limits<Uint256>::max(),
       "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toQuantity(c.value), c.text);
    EXPECT_EQ(parseQuantity(c.text), c.value);
  }
  // Reading is more lenient than writing: leading zeros and upper case are accepted, though
  // toQuantity produces neither.
  EXPECT_EQ(parseQuantity("0x00FF"), 255);
  for (const char* bad : {"0x", "ff", "0xg",
                          "0x1ffffffffffffffffffffffffffffffffffffffffffffffffff"
                          "ffffffffffffff"})
    EXPECT_THROW(parseQuantity(bad), WalletError) << bad;
}

TEST(uint256, range_is_checked) {
  EXPECT_EQ(parseUint256("115792089237316195423570985008687907853269984665640564039457584007913129"
                         "639935"),
            std::numeric_limits<Uint256>::max());
  // One more than the largest value, 2^256, which must be refused and not wrap to 0.
  EXPECT_THROW(parseUint256("11579208923731619542357098500868790785326998466564056403945758400791"
                            "3129639936"),
               WalletError);
  EXPECT_EQ(parseUint256("0100"), 100);  // decimal, not octal
  EXPECT_THROW(parseUint256("-1"), WalletError);
  // BigInt is signed, so the sign has to be checked on the way into Uint256.
  EXPECT_THROW(toUint256(BigInt(-1)), WalletError);
  Uint256 max = std::numeric_limits<Uint256>::max();
  EXPECT_ANY_THROW(max += 1);  // checked arithmetic
}

}  // namespace
}  // namespace varkesto::wallet
