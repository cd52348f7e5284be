/*
 * Turns numbers, time spans and addresses into display text, and reads typed numbers and codes
 * leniently. The two number formatters share one path: the magnitude is printed as plain decimal
 * text, roundHalfUp rounds it on its digits, and joined puts the sign back. They differ in the
 * digits they start from, the double's exact expansion or its shortest form, which is why 1.005
 * can round differently in each. The text functions walk UTF-8 bytes, and no function keeps state
 * between calls.
 */
#include "state/display_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace varkesto::state {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Adds one unit in the last place of a decimal digit string ("129" -> "130", "99" -> "100").
void incrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  // Reached only when every digit was 9 and is now 0, or when the string is empty.
  digits.insert(digits.begin(), '1');
}

// Rounds the plain decimal `text` ("123.456", no sign) to `digits` fraction digits, half up on
// the magnitude; gives the integer and fraction parts.
std::pair<std::string, std::string> roundHalfUp(std::string_view text, int digits) {
  auto dot = text.find('.');
  std::string whole(text.substr(0, dot));
  std::string fraction = dot == std::string_view::npos ? "" : std::string(text.substr(dot + 1));
  // Read before the resize below cuts that digit off. The first dropped digit alone decides, since
  // half up needs no look at what follows it.
  bool up = static_cast<int>(fraction.size()) > digits && fraction[digits] >= '5';
  fraction.resize(digits, '0');
  // Joining both parts lets a carry cross the point: "129.995" at 2 digits becomes "12999", then
  // "13000", and splits into "130" and "00". Cutting from the right gives any extra digit to the
  // integer part.
  std::string all = whole + fraction;
  if (up) incrementDigits(all);
  return {all.substr(0, all.size() - digits), all.substr(all.size() - digits)};
}

std::string joined(bool negative, const std::string& whole, const std::string& fraction) {
  std::string out = negative ? "-" : "";
  out += whole;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string nonFinite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-Infinity" : "Infinity";
}

}  // namespace

std::string fixedText(double value, int digits) {
  if (!std::isfinite(value)) return nonFinite(value);
  // glibc prints a double's exact binary value when given enough digits (at most 1074).
  char buffer[1400];
  // The very largest doubles fill the buffer and lose the end of their fraction. They are whole
  // numbers, so only zeros go.
  std::snprintf(buffer, sizeof buffer, "%.1100f", std::fabs(value));
  auto [whole, fraction] = roundHalfUp(buffer, digits);
  // The sign comes from the value before rounding: -0.001 at 2 digits reads "-0.00", while
  // negative zero is not below zero and gets no sign.
  return joined(value < 0, whole, fraction);
}

std::string groupedText(double value, int digits) {
  if (!std::isfinite(value)) return nonFinite(value);
  char buffer[400];
  // Without a precision, to_chars gives the shortest digits that read back as the same double. In
  // fixed form that is at most 309 integer digits, or a little over 320 fraction digits for the
  // tiniest values, so the buffer holds either.
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed).ptr;
  auto [whole, fraction] = roundHalfUp(std::string_view(buffer, end - buffer), digits);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: "1234567" gets one
    // before the 2 and one before the 5.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return joined(value < 0, grouped, fraction);
}

double readNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (text.substr(i, 8) == "Infinity") return text[start] == '-' ? -INFINITY : INFINITY;
  std::size_t digitsStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  bool any = i > digitsStart;
  // The point needs a digit on at least one side: "5." reads 5 and ".5" reads 0.5, while "." alone
  // is NaN.
  if (i < text.size() && text[i] == '.') {
    std::size_t fractionStart = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i > fractionStart)
      any = true;
    else if (!any)
      return NAN;
  }
  if (!any) return NAN;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t expStart = j;
    while (j < text.size() && isDigit(text[j])) ++j;
    // The exponent joins the prefix only when it has digits, so "2e" and "2e+" both read 2.
    if (j > expStart) i = j;
  }
  // strtod rounds decimal text correctly; the prefix holds nothing it could read further.
  std::string prefix(text.substr(start, i - start));
  return std::strtod(prefix.c_str(), nullptr);
}

namespace {

// The length of the white-space character at `i`, 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  static constexpr std::string_view kWide[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
                                               "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                               "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
                                               "\u202f", "\u205f", "\u3000", "\ufeff"};
  char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  return 0;
}

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string trimText(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = spaceAt(s, begin);
    if (!n) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Walks back over continuation bytes to where the last character begins, because spaceAt
    // recognises a wide space only from its first byte.
    std::size_t start = end - 1;
    while (start > begin && isContinuationByte(s[start])) --start;
    // The space found must reach exactly to the end; otherwise the last character is text and
    // trimming stops.
    if (spaceAt(s, start) != end - start) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string codeFieldText(std::string_view s) {
  std::string digits;
  int characters = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isContinuationByte(s[i])) continue;
    // Characters of every kind use up the six places, not just digits: "12a4567" keeps "12a456"
    // and gives "12456".
    if (++characters > 6) break;
    if (isDigit(s[i])) digits += s[i];
  }
  return digits;
}

std::string formatRelativeTime(std::int64_t thenMs, std::int64_t nowMs) {
  std::int64_t elapsed = nowMs - thenMs;
  std::int64_t s = elapsed / 1000 - (elapsed % 1000 < 0 ? 1 : 0);  // floor
  if (s < 60) return "Just now";
  // Each larger unit is cut down, not rounded, so 119 minutes reads "1 hour ago".
  std::int64_t m = s / 60;
  if (m < 60) return std::to_string(m) + " min ago";
  std::int64_t h = m / 60;
  if (h < 24) return std::to_string(h) + (h > 1 ? " hours ago" : " hour ago");
  std::int64_t d = h / 24;
  return std::to_string(d) + (d > 1 ? " days ago" : " day ago");
}

std::string shortenAddress(std::string_view address) {
  if (address.size() < 10) return std::string(address);
  return std::string(address.substr(0, 6)) + "..." +
         std::string(address.substr(address.size() - 4));
}

}  // namespace varkesto::state
