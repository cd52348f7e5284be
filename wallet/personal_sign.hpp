#pragma once
// EIP-191 version 0x45 (personal_sign) digests and signatures.
#include <span>
#include <string>

#include "wallet/hex.hpp"

namespace varkesto::wallet {

class PrivateKey;

/// Keccak-256 of 0x19 "Ethereum Signed Message:\n" {decimal length} {message} (EIP-191).
Hash32 hashPersonalMessage(std::span<const std::uint8_t> message);

/// The 65-byte r || s || v signature (v 27 or 28, RFC 6979, low-S) of hashPersonalMessage of
/// the message, as "0x" and 130 lower-case hex digits.
std::string signPersonalMessage(const PrivateKey& key, std::span<const std::uint8_t> message);

}  // namespace varkesto::wallet
