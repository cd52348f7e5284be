/*
 * Pins, table by table, how numbers, past times and addresses become display text, and how typed
 * text becomes a number. The two number formatters round different things: fixedText the stored
 * double, groupedText its shortest decimal form. At two digits 1.005 therefore gives 1.00 from the
 * first and 1.01 from the second, so one cannot stand in for the other. The current time is an
 * argument, and the tests share no state, so they can run in any order.
 */
#include "state/display_format.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace varkesto::state {
namespace {

TEST(display_format, fixed_text_rounds_the_exact_double_with_ties_up) {
  struct Case {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {1.005, 2, "1.00"},  // the double lies just below 1.005
      {0.125, 2, "0.13"},  // an exact binary tie goes up, not to even
      {0.99996, 4, "1.0000"},
      {0.00004, 4, "0.0000"},
      {2.5, 0, "3"},
      {1234567.891, 2, "1234567.89"},  // no grouping
      {0, 4, "0.0000"},
      {-1.5, 1, "-1.5"},
      {2.2e-05, 6, "0.000022"},
      {0.0550, 4, "0.0550"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixedText(c.value, c.digits), c.text) << c.value;
  EXPECT_EQ(fixedText(NAN, 2), "NaN");
}

// Rounding can carry into a new group: 999.995 becomes 1,000.00. Large values are written out in
// full, so 1e21 shows no exponent.
TEST(display_format, grouped_text_rounds_the_shortest_form_half_away_from_zero) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.005, "1.01"},
      {2469.86, "2,469.86"},
      {1234567.891, "1,234,567.89"},
      {999.995, "1,000.00"},
      {0, "0.00"},
      {100, "100.00"},
      {-1234.5, "-1,234.50"},
      {1e21, "1,000,000,000,000,000,000,000.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(groupedText(c.value, 2), c.text) << c.value;
}

// Reading stops at the first character that cannot extend the number: "1,5" gives 1, "0x10" gives
// 0, and "1e" falls back to 1 because no exponent digits follow.
TEST(display_format, lenient_reading_takes_the_longest_number_prefix) {
  struct Case {
    const char* text;
    double value;  // NaN: not a number
  } cases[] = {
      {"1,5", 1},
      {"2abc", 2},
      {"  0.5", 0.5},
      {".5", 0.5},
      {"5.", 5},
      {"-1", -1},
      {"+3", 3},
      {"1e3", 1000},
      {"1e", 1},
      {"1.5E-1x", 0.15},
      {"abc", NAN},
      {"", NAN},
      {".", NAN},
      {"-", NAN},
      {"Infinity", INFINITY},
      {"-Infinityx", -INFINITY},
      {"0x10", 0},
      {"\t\n7", 7},
      {"0.50001", 0.50001},
  };
  for (const auto& c : cases) {
    double got = readNumber(c.text);
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(got)) << c.text;
    else
      EXPECT_EQ(got, c.value) << c.text;
  }
}

// Units are cut, not rounded: 3599 s is still 59 min, and 60 s less 1 ms is "Just now", as is a
// time in the future.
TEST(display_format, relative_time_table) {
  constexpr std::int64_t now = 1'700'000'000'000, s = 1000, m = 60 * s, h = 60 * m;
  struct Case {
    std::int64_t ago;
    const char* text;
  } cases[] = {
      {59 * s, "Just now"},     {60 * s, "1 min ago"},          {3599 * s, "59 min ago"},
      {h, "1 hour ago"},        {2 * h, "2 hours ago"},         {23 * h + 59 * m, "23 hours ago"},
      {24 * h, "1 day ago"},    {48 * h, "2 days ago"},         {-5 * s, "Just now"},
      {60 * s - 1, "Just now"}, {400 * 24 * h, "400 days ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRelativeTime(now - c.ago, now), c.text) << c.ago;
}

// Length alone decides: nine characters stay whole, while ten become the first six, three dots and
// the last four, even though that is longer.
TEST(display_format, shorten_address_table) {
  struct Case {
    const char* text;
    const char* shortened;
  } cases[] = {
      {"0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168", "0x5fc5...d168"},
      {"123456789", "123456789"},
      {"1234567890", "123456...7890"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shortenAddress(c.text), c.shortened);
}

}  // namespace
}  // namespace varkesto::state
