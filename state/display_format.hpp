#pragma once
// What the user reads: fixed-digit and grouped number texts, the lenient number reading of the
// forms, the UTC clock, relative times and shortened addresses. Pure; nothing here throws.
#include <cstdint>
#include <string>
#include <string_view>

namespace varkesto::state {

/// `value` with exactly `digits` fraction digits and no grouping, rounded to the nearest on the
/// double's exact value with an exact tie going up (1.005 -> "1.00", 0.125 -> "0.13"). NaN gives
/// "NaN", infinities "Infinity" / "-Infinity".
std::string fixedText(double value, int digits);

/// en-US text with a comma every three integer digits and exactly `digits` fraction digits,
/// rounding the shortest decimal form of the double half away from zero (1.005 -> "1.01").
std::string groupedText(double value, int digits);

/// The lenient reading of a typed number: after leading white space, the longest prefix that is
/// an optional sign then "Infinity", or digits with an optional "." and digits, or "." and
/// digits, the last two with an optional exponent. "1,5" reads 1, "2abc" 2; no prefix gives NaN.
double readNumber(std::string_view text);

/// The text without white space at both ends (ASCII blanks and the Unicode space characters,
/// as the page's trim() removes them).
std::string trimText(std::string_view text);

/// A code field's rule: the first 6 characters, then only their decimal digits.
std::string codeFieldText(std::string_view text);

/// "Just now" (under a minute, or in the future), "{m} min ago", "{h} hour(s) ago",
/// "{d} day(s) ago" for the time stamp `thenMs` seen at `nowMs`.
std::string formatRelativeTime(std::int64_t thenMs, std::int64_t nowMs);

/// The first 6 characters, "..." and the last 4; texts under 10 characters come back unchanged.
std::string shortenAddress(std::string_view address);

}  // namespace varkesto::state
