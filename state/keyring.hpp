#pragma once
// "Unlock with my login keyring": the vault's data key kept in the session's keyring, so the
// wallet opens unlocked while the login keyring is open. It does not protect against programs
// running as the user: any of them may ask the keyring for the key.
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/task.hpp"
#include "wallet/secret.hpp"

namespace varkesto::state {

/// A keyring request that failed: no keyring, no answer in time, or a refusal. The text begins
/// "Login keyring: " and names the cause.
class KeyringError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  /// True when a keyring answers within a short time; false (never an error) when there is no
  /// session bus, no keyring on it, or no answer in time. The option is offered only when true.
  virtual platform::Task<bool> available() = 0;
  /// Keeps `dataKey` for the wallet at `wallet` (its address, either case), replacing a key kept
  /// before for it. Fails with KeyringError.
  virtual platform::Task<void> store(std::string wallet, wallet::SecretBytes32 dataKey) = 0;
  /// The data key kept for `wallet`; nullopt when none is kept. Fails with KeyringError, also
  /// "Login keyring: the kept unlock key is not 32 bytes" for a damaged entry.
  virtual platform::Task<std::optional<wallet::SecretBytes32>> load(std::string wallet) = 0;
  /// Removes the data key kept for `wallet`; nothing kept is no failure. Fails with KeyringError.
  virtual platform::Task<void> clear(std::string wallet) = 0;
};

}  // namespace varkesto::state
