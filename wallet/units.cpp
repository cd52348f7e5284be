/*
 * Turns decimal text into integer units and back by moving the point within digit strings, so no
 * floating point is involved. The sign is set aside first and put back last, so both directions
 * work on the magnitude.
 */
#include "wallet/units.hpp"

#include <algorithm>

#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

BigInt parseUnits(std::string_view text, unsigned decimals) {
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  const auto dot = rest.find('.');
  std::string whole(rest.substr(0, dot));
  std::string fraction(dot == std::string_view::npos ? "" : rest.substr(dot + 1));
  // At least one digit is needed: "5." and ".5" pass, "." and "" fail. A second "." ends up in
  // fraction and fails allDigits.
  const bool valid =
      allDigits(whole) && allDigits(fraction) &&
      (dot == std::string_view::npos ? !whole.empty() : !whole.empty() || !fraction.empty());
  if (!valid) throw WalletError("Value `" + std::string(text) + "` is not a valid decimal number.");

  if (whole.empty()) whole.push_back('0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  bool roundUp = false;
  // Rounding looks at the first cut digit alone: "0.999" with 2 decimals keeps "99", rounds up and
  // gives 100. "-0.005" gives -1, since the magnitude is rounded.
  if (fraction.size() > decimals) {
    roundUp = fraction[decimals] >= '5';
    fraction.resize(decimals);
  }
  fraction.append(decimals - fraction.size(), '0');
  BigInt value = decimalToBigInt(whole + fraction);
  if (roundUp) value += 1;  // carries into the integer part by itself
  return negative ? BigInt(-value) : value;
}

BigInt parseEther(std::string_view text) {
  return parseUnits(text, 18);
}

std::string formatUnits(const BigInt& value, unsigned decimals) {
  const bool negative = value < 0;
  std::string digits = toDecimal(negative ? BigInt(-value) : value);
  // Zeros on the left keep the substr positions in range: 5 with 6 decimals becomes "000005",
  // which leaves whole empty and ends as "0.000005".
  if (digits.size() < decimals) digits.insert(0, decimals - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - decimals);
  std::string fraction = digits.substr(digits.size() - decimals);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (whole.empty()) whole.push_back('0');
  return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

std::string formatEther(const BigInt& value) {
  return formatUnits(value, 18);
}

}  // namespace varkesto::wallet
