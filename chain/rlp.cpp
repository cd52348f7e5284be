/*
 * Builds RLP from the inside out: callers encode the items first, and encodeList joins them under
 * one prefix. Strings and lists share prefixed() and differ only in the base byte, while integers
 * are trimmed and then encoded as strings.
 */
#include "chain/rlp.hpp"

namespace varkesto::chain::rlp {
namespace {

// Short forms carry the length in the prefix byte; from 56 bytes on, the prefix gives the
// length of the big-endian length that follows.
wallet::Bytes prefixed(std::uint8_t shortBase, std::size_t length) {
  if (length < 56) return {static_cast<std::uint8_t>(shortBase + length)};
  wallet::Bytes lengthBytes;
  // A length of 1024 gives the bytes 04 00, so a string's prefix byte is 0x80 + 55 + 2 = 0xb9.
  for (std::size_t n = length; n > 0; n >>= 8)
    lengthBytes.insert(lengthBytes.begin(), static_cast<std::uint8_t>(n & 0xff));
  wallet::Bytes out{static_cast<std::uint8_t>(shortBase + 55 + lengthBytes.size())};
  out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
  return out;
}

}  // namespace

wallet::Bytes encodeBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 1 && bytes[0] < 0x80) return {bytes[0]};
  wallet::Bytes out = prefixed(0x80, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

wallet::Bytes encodeUint(const wallet::Uint256& value) {
  auto word = wallet::toWord(value);
  std::size_t first = 0;
  while (first < word.size() && word[first] == 0) ++first;
  return encodeBytes(std::span<const std::uint8_t>(word).subspan(first));
}

wallet::Bytes encodeList(std::span<const wallet::Bytes> items) {
  std::size_t length = 0;
  // The list's length counts the items' own prefixes too.
  for (const auto& item : items) length += item.size();
  wallet::Bytes out = prefixed(0xc0, length);
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

}  // namespace varkesto::chain::rlp
