#pragma once
// Decimal amount text to integers in the smallest unit and back, exactly.
#include <string>
#include <string_view>

#include "wallet/uint256.hpp"

namespace varkesto::wallet {

/// The integer amount of decimal text: optional "-", then digits with an optional "." and
/// digits, or "." and digits. A longer fraction is cut to `decimals` digits, rounding half up on
/// the first digit cut off. Fails with WalletError "Value `{text}` is not a valid decimal
/// number." for any other text.
BigInt parseUnits(std::string_view text, unsigned decimals);
/// parseUnits with 18 decimals.
BigInt parseEther(std::string_view text);

/// Exact decimal text: no trailing zeros in the fraction, no "." without a fraction, "-" for a
/// negative value. 1500000 with 6 decimals is "1.5".
std::string formatUnits(const BigInt& value, unsigned decimals);
/// formatUnits with 18 decimals.
std::string formatEther(const BigInt& value);

}  // namespace varkesto::wallet
