/*
 * Converts between bytes and hex text, with isHex as the gate for decoding. Once it has passed,
 * nibble cannot return -1 for a digit, so the loop in hexToBytes needs no checks of its own.
 */
#include "wallet/hex.hpp"

#include <algorithm>

#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

int nibble(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The size test comes first so that both index reads are in range. "0x" alone passes, "0X" does
// not.
bool isHex(std::string_view text) noexcept {
  return text.size() >= 2 && text[0] == '0' && text[1] == 'x' &&
         std::all_of(text.begin() + 2, text.end(), [](char c) { return nibble(c) >= 0; });
}

Bytes hexToBytes(std::string_view text) {
  if (!isHex(text) || text.size() % 2 != 0)
    throw WalletError("Invalid hex string: " + std::string(text));
  Bytes out((text.size() - 2) / 2);
  // Byte i comes from the digits at 2 + 2i and 3 + 2i, high half first: "0x1f" gives 1 << 4 | 15 =
  // 31.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nibble(text[2 + 2 * i]) << 4 | nibble(text[3 + 2 * i]));
  return out;
}

Hash32 hexToHash32(std::string_view text) {
  Bytes bytes = hexToBytes(text);
  if (bytes.size() != 32)
    throw WalletError("Expected 32 bytes of hex, got " + std::to_string(bytes.size()));
  Hash32 out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::string bytesToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Only ASCII letters change, whatever the locale.
std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace varkesto::wallet
