/*
 * Prefixes and hashes a message, signs the digest and writes the signature as hex.
 */
#include "wallet/personal_sign.hpp"

#include <string_view>

#include "wallet/keccak.hpp"
#include "wallet/private_key.hpp"

namespace varkesto::wallet {

Hash32 hashPersonalMessage(std::span<const std::uint8_t> message) {
  // Split in two because "\x19E" would take the E as another hex digit.
  std::string_view prefix =
      "\x19"
      "Ethereum Signed Message:\n";
  // Counts bytes, in decimal: a 32-byte message adds "32".
  std::string length = std::to_string(message.size());
  Bytes data(prefix.begin(), prefix.end());
  data.insert(data.end(), length.begin(), length.end());
  data.insert(data.end(), message.begin(), message.end());
  return keccak256(data);
}

std::string signPersonalMessage(const PrivateKey& key, std::span<const std::uint8_t> message) {
  return bytesToHex(toRsv(signDigest(key, hashPersonalMessage(message))));
}

}  // namespace varkesto::wallet
