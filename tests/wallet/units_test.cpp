/*
 * Pins the conversion between decimal text and integer base units in both directions, using tables
 * of text, decimals and expected value. Results are compared as decimal text, so values beyond 64
 * bits need no special handling.
 */
#include "wallet/units.hpp"

#include <gtest/gtest.h>

#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

TEST(units, parse_units) {
  struct Case {
    const char* text;
    unsigned decimals;
    const char* value;
  };
  // Digits beyond the given decimals round by half: at 6 decimals 0.0000005 becomes 1 but
  // 0.00000049 becomes 0, and 0.9999995 carries up to a whole 1000000.
  const Case cases[] = {
      {"1.5", 18, "1500000000000000000"},
      {"0.1", 6, "100000"},
      {".5", 6, "500000"},
      {"2.", 6, "2000000"},
      {"1.0", 6, "1000000"},
      {"1", 6, "1000000"},
      {"0.0000004", 6, "0"},
      {"0.0000005", 6, "1"},
      {"0.00000049", 6, "0"},
      {"0.9999995", 6, "1000000"},
      {"0.9999994", 6, "999999"},
      {"-1.25", 6, "-1250000"},
      {"007.10", 2, "710"},
      {"12", 0, "12"},
      {"12.5", 0, "13"},
      {"123456789012345678901234567890", 18, "123456789012345678901234567890000000000000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toDecimal(parseUnits(c.text, c.decimals)), c.value) << c.text << " / " << c.decimals;
  EXPECT_EQ(toDecimal(parseEther("1")), "1000000000000000000");
  // Lies below the 64-bit signed minimum, so sign and magnitude must both survive.
  EXPECT_EQ(toDecimal(BigInt("-10000000000000000000")), "-10000000000000000000");
}

TEST(units, parse_units_refuses_other_text) {
  // Blanks are not trimmed, and exponents, separators, a plus sign and non-ASCII digits are
  // refused.
  for (const char* bad :
       {"1e3", "1,5", "", "-", ".", " 1", "1 ", "+1", "1.2.3", "--1", "0x10", "1_000", "٣"}) {
    try {
      parseUnits(bad, 6);
      ADD_FAILURE() << bad;
    } catch (const WalletError& e) {
      EXPECT_EQ(e.what(), "Value `" + std::string(bad) + "` is not a valid decimal number.");
    }
  }
}

TEST(units, format_units) {
  struct Case {
    const char* value;
    unsigned decimals;
    const char* text;
  };
  // Trailing zeros and a bare point are dropped, while small values gain leading zeros: 5 at 6
  // decimals is 0.000005.
  const Case cases[] = {
      {"1500000", 6, "1.5"},
      {"5", 6, "0.000005"},
      {"0", 6, "0"},
      {"1000000", 6, "1"},
      {"-1500000", 6, "-1.5"},
      {"123", 0, "123"},
      {"1000000000000000001", 18, "1.000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatUnits(BigInt(c.value), c.decimals), c.text);
  EXPECT_EQ(formatEther(BigInt("1500000000000000000")), "1.5");
}

}  // namespace
}  // namespace varkesto::wallet
