#pragma once
// Keccak-256 as Ethereum uses it (pre-standard padding 0x01), not SHA3-256.
#include <span>
#include <string>
#include <string_view>

#include "wallet/hex.hpp"

namespace varkesto::wallet {

/// Keccak-256 of the bytes; empty input is allowed.
Hash32 keccak256(std::span<const std::uint8_t> bytes);

/// Keccak-256 of the bytes that hex text denotes (not of the text), as "0x" and 64 hex digits;
/// fails as hexToBytes.
std::string keccak256Hex(std::string_view hex);

}  // namespace varkesto::wallet
