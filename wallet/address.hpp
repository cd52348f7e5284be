#pragma once
// Account addresses: derivation from keys, EIP-55 checksums and the strict address test.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace varkesto::wallet {

class PrivateKey;
using AddressBytes = std::array<std::uint8_t, 20>;

/// True when `text` is "0x" (lower-case x) and exactly 40 hex digits, and either has no
/// upper-case letter or equals its own EIP-55 form. No trimming. Never throws.
bool isAddress(std::string_view text) noexcept;

/// The EIP-55 mixed-case form of "0x" + 40 hex digits (either case, checksum not tested); fails
/// with WalletError "Address "{address}" is invalid." for any other text.
std::string checksumAddress(std::string_view address);

/// The 20 bytes of an address that passes isAddress; else fails with WalletError
/// "Address "{address}" is invalid.".
AddressBytes addressBytes(std::string_view address);

/// The address of the key (last 20 bytes of Keccak-256 of X || Y), in EIP-55 form.
std::string addressOf(const PrivateKey& key);

/// addressOf(PrivateKey::fromHex(keyText)); fails with the private key texts.
std::string privateKeyToAddress(std::string_view keyText);

/// The EIP-55 form of 20 address bytes.
std::string checksumAddress(const AddressBytes& bytes);

}  // namespace varkesto::wallet
