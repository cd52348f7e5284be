#pragma once
// The wallet's lock: the data key that opens the sealed secrets, held in memory only while the
// wallet is unlocked. Locked, no key opens anything and nothing can be signed.
#include <optional>
#include <string_view>

#include "wallet/sealed_vault.hpp"

namespace varkesto::state {

/// What the failures of a locked wallet say.
inline constexpr std::string_view kWalletLockedText = "The wallet is locked. Unlock it first.";
/// What a notification says of a transfer the chain confirmed while the wallet was locked.
inline constexpr std::string_view kConfirmedWhileLockedText =
    "A transfer was confirmed. Unlock the wallet to see it.";
/// The body of a notification of another outcome while locked: nothing of the transfer itself.
inline constexpr std::string_view kSeeAfterUnlockText = "Unlock the wallet to see it.";

/// Why the wallet locked: by hand, after a time without input, the session's screen lock, sleep.
enum class LockReason { manual, idle, screenLocked, sleep };

class KeyLock {
 public:
  /// True while a data key is held.
  bool unlocked() const noexcept { return key_.has_value(); }
  /// Holds `key` (replacing, and wiping, any held one).
  void unlock(wallet::DataKey key) { key_.emplace(std::move(key)); }
  /// Wipes the held key; locking a locked wallet is no error.
  void lock() noexcept { key_.reset(); }
  /// The held key. Fails with StateError kWalletLockedText when locked.
  const wallet::DataKey& key() const;

 private:
  std::optional<wallet::DataKey> key_;
};

}  // namespace varkesto::state
