#pragma once
// The device keys this computer keeps: the current one (Shard A, which signs) and a recovery's
// pending one (the new Shard A, kept from before the service is asked until the chain has it).
// Inside the host they live in the vault, through the host command router; outside it (tests,
// the dev tools) in the local store. Beside them is kept the wrapped data key that seals them
// (wallet/sealed_vault.hpp); SealedDeviceKeys seals and opens over either. Keys only ever travel
// as wallet::SecretText and no failure text carries one.
#include <optional>
#include <string>
#include <vector>

#include "platform/task.hpp"
#include "state/key_lock.hpp"
#include "state/local_store.hpp"
#include "wallet/secret.hpp"

namespace varkesto::state {

/// Which key. Archived keys (kept by their address, never written over) come as calls of their
/// own beside these, since they are found by address rather than by slot.
enum class KeySlot { current, pending };

/// A key archiveCurrent kept: its name, the key as stored (sealed under the data key of its
/// time), and the wrapped key archived with it.
struct ArchivedKey {
  std::string id;
  wallet::SecretText key;
  std::optional<std::string> wrappedKey;
};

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
  /// The wrapped data key (wallet::wrapDataKey's text); nullopt when none is kept (a wallet
  /// from before sealing, or none at all). Fails like has.
  virtual platform::Task<std::optional<std::string>> loadWrappedKey() = 0;
  /// Replaces the wrapped data key, flushed before this returns; a failure leaves the old one.
  /// Fails with StateError carrying the storage's text.
  virtual platform::Task<void> saveWrappedKey(std::string wrapped) = 0;
  /// Keeps the current key and the wrapped key as they are now, apart, never written over or
  /// removed by any other call: done before a recovery, a new password or a reset replaces them.
  /// No current key: nothing. Fails with StateError carrying the storage's text.
  virtual platform::Task<void> archiveCurrent() = 0;
  /// The archived keys, oldest first. Fails like has.
  virtual platform::Task<std::vector<ArchivedKey>> listArchived() = 0;
  /// Removes the archived key `id` with its wrapped key; false when there is none. Only the
  /// user's removal calls this, once the chain shows the key owns nothing. Fails with StateError.
  virtual platform::Task<bool> removeArchived(std::string id) = 0;
};

/// Device keys sealed under the lock's data key (slots "shard_a" and "pending_shard_a"), over
/// the keys that store them. A value written before sealing (not sealed text) loads as it is,
/// so a wallet of an earlier version still opens until it is sealed. Loading or saving while
/// locked fails with StateError kWalletLockedText; a sealed value that does not open fails with
/// "Failed to read keystore file: Sealed value for {slot} cannot be opened".
class SealedDeviceKeys : public DeviceKeys {
 public:
  /// `keys` and `lock` must outlive these keys.
  SealedDeviceKeys(DeviceKeys& keys, const KeyLock& lock) : keys_(keys), lock_(lock) {}

  platform::Task<bool> has(KeySlot slot) override;
  platform::Task<std::optional<wallet::SecretText>> load(KeySlot slot) override;
  /// Seals `key`, then saves it as the keys below do.
  platform::Task<void> save(KeySlot slot, wallet::SecretText key) override;
  platform::Task<void> remove(KeySlot slot) override;
  platform::Task<std::optional<std::string>> loadWrappedKey() override;
  platform::Task<void> saveWrappedKey(std::string wrapped) override;
  platform::Task<void> archiveCurrent() override;
  /// The keys below's archives, as stored: sealed, or clear from before sealing.
  platform::Task<std::vector<ArchivedKey>> listArchived() override;
  platform::Task<bool> removeArchived(std::string id) override;

 private:
  DeviceKeys& keys_;
  const KeyLock& lock_;
};

/// The slot name a key is sealed for.
std::string_view sealedSlotName(KeySlot slot) noexcept;

/// Outside the host: the current key under kShardAKey ("varkesto_shard_a"), the pending one under
/// kPendingShardAKey ("varkesto_pending_shard_a"), the wrapped data key under kVaultKeyKey
/// ("varkesto_vault_key"). A kept pending key fails save with "Failed to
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
  platform::Task<std::optional<std::string>> loadWrappedKey() override;
  platform::Task<void> saveWrappedKey(std::string wrapped) override;
  /// Under "varkesto_archived_shard_a_{n}": {"key": the stored key, "vaultKey": the wrapped key}.
  platform::Task<void> archiveCurrent() override;
  /// The ids are the store's keys' numbers.
  platform::Task<std::vector<ArchivedKey>> listArchived() override;
  platform::Task<bool> removeArchived(std::string id) override;

 private:
  LocalStore& store_;
};

}  // namespace varkesto::state
