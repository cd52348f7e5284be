#pragma once
// Shard A (device) and Shard C (recovery): secp256k1 keys held in memory that sign locally.
#include <string>
#include <string_view>

#include "wallet/private_key.hpp"
#include "wallet/secret.hpp"

namespace varkesto::wallet {

class ShardKey {
 public:
  /// A new key from generatePrivateKey; role "device" (Shard A) or "recovery" (Shard C).
  static ShardKey create(std::string role = "device");
  /// Around the given key text, kept as passed in; fails with the private key texts
  /// ("invalid private key, ...") since the address is derived at once.
  static ShardKey fromPrivateKey(std::string_view privateKey, std::string role = "device");

  /// A label only; signing does not depend on it.
  const std::string& role() const noexcept { return role_; }
  /// The key text as generated or passed in, not normalised.
  const SecretText& privateKey() const noexcept { return keyText_; }
  /// The key's address in EIP-55 form, computed once.
  const std::string& address() const noexcept { return address_; }

  /// The EIP-191 signature of the 32 raw bytes of `hash` ("0x" and 64 hex digits, either case)
  /// as "0x" and 130 lower-case hex digits (r || s || v, v 27 or 28). Fails with WalletError
  /// "Invalid hash: must be 0x-prefixed 32-byte hex" for any other text.
  std::string signHash(std::string_view hash) const;

 private:
  ShardKey(std::string role, SecretText keyText, PrivateKey key);
  std::string role_;
  SecretText keyText_;
  PrivateKey key_;
  std::string address_;
};

}  // namespace varkesto::wallet
