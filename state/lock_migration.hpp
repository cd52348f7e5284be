#pragma once
// The move of a wallet of an earlier version, whose Shard A and api key were kept in the clear,
// to sealed values: once the user has chosen a password.
#include "platform/task.hpp"
#include "state/device_keys.hpp"
#include "state/local_store.hpp"
#include "wallet/sealed_vault.hpp"

namespace varkesto::state {

/// Seals the clear values `keys` and `store` hold under `key`: the current device key (its slot
/// replaced whole: the clear copy goes only once the sealed one is durable) and the api key
/// (one store write), then empties the store's log. Sealed values and a clear pending key are
/// left as they are (the pending slot is never written over). Running it again, after a kill at
/// any step, finishes what is left. Fails with StateError carrying the storage's text.
platform::Task<void> sealClearSecrets(DeviceKeys& keys, LocalStore& store,
                                      const wallet::DataKey& key);

/// The whole move: `wrapped` (the data key under the new password) is kept first, durably, then
/// sealClearSecrets. A kill at any moment leaves the clear values, or the wrapped key beside
/// clear or sealed values: each opens to the same secrets with the password.
platform::Task<void> sealVault(DeviceKeys& keys, LocalStore& store, const wallet::DataKey& key,
                               std::string wrapped);

}  // namespace varkesto::state
