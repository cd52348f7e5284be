/*
 * Makes an in-memory signing key. Both factories parse the key text before the constructor runs,
 * so text that does not parse never yields a ShardKey.
 */
#include "wallet/shard_key.hpp"

#include "wallet/address.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {

// address_ is derived from the member key_, not from the parameter, which has been moved from by
// then; key_ must stay declared before address_.
ShardKey::ShardKey(std::string role, SecretText keyText, PrivateKey key)
    : role_(std::move(role)),
      keyText_(std::move(keyText)),
      key_(std::move(key)),
      address_(addressOf(key_)) {}

ShardKey ShardKey::create(std::string role) {
  return fromPrivateKey(generatePrivateKey().reveal(), std::move(role));
}

ShardKey ShardKey::fromPrivateKey(std::string_view privateKey, std::string role) {
  auto key = PrivateKey::fromHex(privateKey);
  return ShardKey(std::move(role), SecretText(std::string(privateKey)), std::move(key));
}

std::string ShardKey::signHash(std::string_view hash) const {
  if (hash.size() != 66 || !isHex(hash))
    throw WalletError("Invalid hash: must be 0x-prefixed 32-byte hex");
  return signPersonalMessage(key_, hexToHash32(hash));
}

}  // namespace varkesto::wallet
