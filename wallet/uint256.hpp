#pragma once
// 256-bit amounts, gas values and nonces (checked: overflow throws), and their wire text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

namespace varkesto::wallet {

/// Unsigned 256-bit integer; arithmetic past 2^256 - 1 or below 0 throws std::range_error or
/// std::overflow_error.
using Uint256 = boost::multiprecision::checked_uint256_t;
/// Unbounded signed integer, for decimal amounts before their range is checked.
using BigInt = boost::multiprecision::cpp_int;

/// Quantity text: "0x" and minimal lower-case hex digits; zero is "0x0".
std::string toQuantity(const Uint256& value);

/// The value of a quantity: "0x" then 1 to 64 hex digits of either case (leading zeros allowed);
/// fails with WalletError "Invalid quantity: {text}".
Uint256 parseQuantity(std::string_view text);

/// The value of decimal digits (leading zeros are not octal here); `digits` must be non-empty
/// and all '0'...'9'.
BigInt decimalToBigInt(std::string_view digits);

/// The decimal text of the value, "-" first when negative.
std::string toDecimal(const BigInt& value);

/// Decimal digits only, up to 2^256 - 1; fails with WalletError "Invalid integer: {text}" or the
/// range text of toUint256.
Uint256 parseUint256(std::string_view text);

/// The value when it lies in 0 ... 2^256 - 1; else fails with WalletError
/// "Number {value} is out of the uint256 range (0 to 2^256 - 1)".
Uint256 toUint256(const BigInt& value);

/// The 32-byte big-endian word of the value (ABI uint256).
std::array<std::uint8_t, 32> toWord(const Uint256& value);

}  // namespace varkesto::wallet
