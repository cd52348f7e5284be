/*
 * Converts between 256-bit integers, hex quantities, decimal text and 32-byte words. Decimal input
 * passes through the unbounded BigInt, so toUint256 can test the range and name the full number in
 * its error before narrowing. toWord is the base of the hex output: toQuantity takes its 64 digits
 * and strips the leading zeros.
 */
#include "wallet/uint256.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "wallet/hex.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {

std::string toQuantity(const Uint256& value) {
  std::string hex = bytesToHex(toWord(value)).substr(2);
  auto first = hex.find_first_not_of('0');
  return "0x" + (first == std::string::npos ? std::string("0") : hex.substr(first));
}

Uint256 parseQuantity(std::string_view text) {
  std::string_view digits = text.size() > 2 ? text.substr(2) : std::string_view{};
  auto first = digits.find_first_not_of('0');
  std::string_view significant = first == std::string_view::npos ? "" : digits.substr(first);
  // The limit of 64 counts only the digits after the leading zeros. A bare "0x" fails because
  // digits is empty, while "0x0" passes and leaves value at 0.
  if (!isHex(text) || digits.empty() || significant.size() > 64)
    throw WalletError("Invalid quantity: " + std::string(text));
  // Makes the digit count even so that hexToBytes gets whole bytes: "0xabc" becomes "0x0abc", that
  // is 0a bc.
  std::string even = (significant.size() % 2 ? "0x0" : "0x") + std::string(significant);
  Bytes bytes = hexToBytes(even);
  Uint256 value = 0;
  if (!bytes.empty()) boost::multiprecision::import_bits(value, bytes.begin(), bytes.end(), 8);
  return value;
}

Uint256 parseUint256(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw WalletError("Invalid integer: " + std::string(text));
  return toUint256(decimalToBigInt(text));
}

BigInt decimalToBigInt(std::string_view digits) {
  // Boost reads a leading "0" as octal.
  auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? BigInt(0) : BigInt(std::string(digits.substr(first)));
}

std::string toDecimal(const BigInt& value) {
  // By 19-digit chunks; Boost's own str() trips a false -Wrestrict in g++ 12 at -O2.
  const BigInt chunk(10000000000000000000ull);
  BigInt rest = value < 0 ? BigInt(-value) : value;
  std::string out;
  do {
    BigInt quotient, remainder;
    boost::multiprecision::divide_qr(rest, chunk, quotient, remainder);
    std::string part = std::to_string(remainder.convert_to<unsigned long long>());
    // Each chunk but the highest needs its zeros: 10^19 + 5 leaves remainder 5, padded to 19
    // digits, and then quotient 1, giving 10000000000000000005.
    if (quotient > 0) part.insert(0, 19 - part.size(), '0');
    out.insert(0, part);
    rest = quotient;
  } while (rest > 0);
  if (value < 0) out.insert(0, 1, '-');
  return out;
}

Uint256 toUint256(const BigInt& value) {
  static const BigInt kMax = (BigInt(1) << 256) - 1;
  if (value < 0 || value > kMax)
    throw WalletError("Number " + toDecimal(value) +
                      " is out of the uint256 range (0 to 2^256 - 1)");
  return Uint256(value);
}

std::array<std::uint8_t, 32> toWord(const Uint256& value) {
  std::vector<std::uint8_t> bytes;
  boost::multiprecision::export_bits(value, std::back_inserter(bytes), 8);
  std::array<std::uint8_t, 32> word{};
  // The exported bytes are big-endian without padding, so they are right-aligned: 258 gives 01 02
  // in the last two bytes.
  std::copy(bytes.begin(), bytes.end(), word.end() - bytes.size());
  return word;
}

}  // namespace varkesto::wallet
