#pragma once
// The device keys this computer keeps: the current one (Shard A, which signs) and a recovery's
// pending one (the new Shard A, kept from before the service is asked until the chain has it).
// Inside the host they live in the vault, through the host command router; outside it (tests,
// the dev tools) in the local store. Keys only ever travel as wallet::SecretText and no failure
// text carries one.
#include <optional>

#include "platform/task.hpp"
#include "state/local_store.hpp"
#include "wallet/secret.hpp"

namespace varkesto::state {

/// Which key. Archived keys (kept by their address, never written over) come as calls of their
/// own beside these, since they are found by address rather than by slot.
enum class KeySlot { current, pending };

class DeviceKeys {
 public:
  virtual ~DeviceKeys() = default;

  /// True when a key is kept in `slot`. Fails with StateError carrying the storage's text, e.g.
  /// "Failed to read keystore file: ...".
  virtual platform::Task<bool> has(KeySlot slot) = 0;
  /// The key in `slot`; nullopt when there is none or it is empty. Fails like has.
  virtual platform::Task<std::optional<wallet::SecretText>> load(KeySlot slot) = 0;
  /// Keeps `key` in `slot`, flushed before this returns. The current slot is replaced; the
  /// pending slot is never written over: a kept one fails the save. Fails with StateError
  /// carrying the storage's text; the slot then holds what it held before.
  virtual platform::Task<void> save(KeySlot slot, wallet::SecretText key) = 0;
  /// Removes the key in `slot`; an empty slot is no error. Fails with StateError.
  virtual platform::Task<void> remove(KeySlot slot) = 0;
};

/// Outside the host: the current key under kShardAKey ("varkesto_shard_a"), the pending one under
/// kPendingShardAKey ("varkesto_pending_shard_a"). A kept pending key fails save with "Failed to
/// write local store: a pending key is already kept"; store failures carry the store's texts.
class StoreDeviceKeys : public DeviceKeys {
 public:
  /// `store` must outlive these keys.
  explicit StoreDeviceKeys(LocalStore& store) : store_(store) {}

  /// A stored empty text counts as no key.
  platform::Task<bool> has(KeySlot slot) override;
  platform::Task<std::optional<wallet::SecretText>> load(KeySlot slot) override;
  platform::Task<void> save(KeySlot slot, wallet::SecretText key) override;
  platform::Task<void> remove(KeySlot slot) override;

 private:
  LocalStore& store_;
};

}  // namespace varkesto::state
