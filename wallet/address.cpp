/*
 * Checks address text, gives it EIP-55 letter case, and derives addresses from private keys. The
 * checksum is computed in one place, from lower-case text; isAddress compares against it, while
 * both checksumAddress forms return it.
 */
#include "wallet/address.hpp"

#include <algorithm>

#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/private_key.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

bool hasAddressShape(std::string_view text) noexcept {
  return text.size() == 42 && isHex(text);
}

[[noreturn]] void invalid(std::string_view address) {
  throw WalletError("Address \"" + std::string(address) + "\" is invalid.");
}

// EIP-55: a letter is upper-cased when its nibble of Keccak-256(lower-case hex text) is >= 8.
std::string checksumOfLower(std::string lower) {
  // Skips "0x", because the hash covers the 40 digits only.
  auto hash = keccak256(std::span(reinterpret_cast<const std::uint8_t*>(lower.data()) + 2, 40));
  for (std::size_t i = 0; i < 40; ++i) {
    // Even positions take the high half of a hash byte, odd ones the low half: digit 5 uses the
    // low nibble of hash[2].
    int n = i % 2 == 0 ? hash[i / 2] >> 4 : hash[i / 2] & 0xf;
    char& c = lower[2 + i];
    if (c >= 'a' && n >= 8) c = static_cast<char>(c - 'a' + 'A');
  }
  return lower;
}

}  // namespace

bool isAddress(std::string_view text) noexcept {
  if (!hasAddressShape(text)) return false;
  // Text without upper-case letters carries no checksum to test.
  if (std::none_of(text.begin() + 2, text.end(), [](char c) { return c >= 'A' && c <= 'F'; }))
    return true;
  try {
    return checksumOfLower(lowerCase(text)) == text;
  } catch (...) {
    return false;
  }
}

// Repairs wrong letter case instead of refusing it, unlike addressBytes.
std::string checksumAddress(std::string_view address) {
  if (!hasAddressShape(address)) invalid(address);
  return checksumOfLower(lowerCase(address));
}

AddressBytes addressBytes(std::string_view address) {
  if (!isAddress(address)) invalid(address);
  Bytes bytes = hexToBytes(address);
  AddressBytes out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::string checksumAddress(const AddressBytes& bytes) {
  return checksumOfLower(bytesToHex(bytes));
}

std::string addressOf(const PrivateKey& key) {
  auto pub = key.publicKey();
  // Leaves out the public key's leading format byte.
  auto hash = keccak256(std::span(pub).subspan(1));
  AddressBytes out;
  std::copy(hash.end() - 20, hash.end(), out.begin());
  return checksumAddress(out);
}

std::string privateKeyToAddress(std::string_view keyText) {
  return addressOf(PrivateKey::fromHex(keyText));
}

}  // namespace varkesto::wallet
