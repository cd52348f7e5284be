/*
 * Hashes raw bytes with Crypto++; the hex form decodes first, so "0x" gives the hash of empty
 * input.
 */
#include "wallet/keccak.hpp"

#include <cryptopp/keccak.h>

namespace varkesto::wallet {

Hash32 keccak256(std::span<const std::uint8_t> bytes) {
  CryptoPP::Keccak_256 sponge;
  sponge.Update(bytes.data(), bytes.size());
  Hash32 out;
  sponge.Final(out.data());
  return out;
}

std::string keccak256Hex(std::string_view hex) {
  return bytesToHex(keccak256(hexToBytes(hex)));
}

}  // namespace varkesto::wallet
