/*
 * Moves clear secrets to sealed ones under one data key: sealVault stores the wrapped key, then
 * sealClearSecrets seals each value that is not sealed yet, so a repeated run skips finished work.
 */
#include "state/lock_migration.hpp"

#include "state/saved_wallet.hpp"

namespace varkesto::state {

platform::Task<void> sealClearSecrets(DeviceKeys& keys, LocalStore& store,
                                      const wallet::DataKey& key) {
  auto shardA = co_await keys.load(KeySlot::current);
  if (shardA && !wallet::isSealedText(shardA->reveal())) {
    wallet::SecretText sealed(
        wallet::sealSecret(key, sealedSlotName(KeySlot::current), shardA->reveal()));
    co_await keys.save(KeySlot::current, std::move(sealed));
  }
  auto apiKey = store.get(kApiKeyKey);
  if (apiKey && !apiKey->empty() && !wallet::isSealedText(*apiKey)) {
    store.set(kApiKeyKey, wallet::sealSecret(key, kApiKeySlot, *apiKey));
    store.checkpoint();
  }
  if (apiKey) wallet::secureWipe(apiKey->data(), apiKey->size());
}

platform::Task<void> sealVault(DeviceKeys& keys, LocalStore& store, const wallet::DataKey& key,
                               std::string wrapped) {
  // Comes before any sealing, since values sealed under a key whose wrapped form was not stored
  // could not be opened after a restart.
  co_await keys.saveWrappedKey(std::move(wrapped));
  co_await sealClearSecrets(keys, store, key);
}

}  // namespace varkesto::state
