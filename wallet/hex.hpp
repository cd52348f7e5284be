#pragma once
// Byte strings and their "0x" hex text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varkesto::wallet {

using Bytes = std::vector<std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

/// True when `text` is "0x" followed by zero or more hex digits of either case. Never throws.
bool isHex(std::string_view text) noexcept;

/// The bytes that "0x"-prefixed hex text denotes; fails with WalletError
/// "Invalid hex string: {text}" for text that fails isHex or has an odd digit count.
Bytes hexToBytes(std::string_view text);

/// Exactly 32 bytes from hex text; fails as hexToBytes, or with
/// "Expected 32 bytes of hex, got {n}" for another length.
Hash32 hexToHash32(std::string_view text);

/// "0x" and two lower-case hex digits per byte.
std::string bytesToHex(std::span<const std::uint8_t> bytes);

/// `text` with A-Z as a-z: how addresses and hex texts compare whatever their case.
std::string lowerCase(std::string_view text);

}  // namespace varkesto::wallet
