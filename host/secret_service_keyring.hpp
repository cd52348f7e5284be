#pragma once
// The login keyring through the Secret Service on the session bus (libsecret). Each wallet's
// data key is one item of the schema "com.varkesto.desktop.DataKey", its attribute "wallet" the
// address in lower case, labelled "VARKESTO wallet unlock key", in the default collection (the
// login keyring). The key travels only in wiping types and libsecret's secure memory.
#include <chrono>

#include "state/keyring.hpp"

namespace varkesto::host {

class SecretServiceKeyring : public state::Keyring {
 public:
  /// `answerLimit` bounds available(); `requestLimit` bounds each store, load and clear, long
  /// enough for the keyring's own unlock prompt when the login keyring is locked.
  explicit SecretServiceKeyring(
      std::chrono::milliseconds answerLimit = std::chrono::milliseconds(1500),
      std::chrono::milliseconds requestLimit = std::chrono::minutes(2));

  /// Asks the Secret Service for its collections (org.freedesktop.DBus.Properties.Get) on the
  /// session bus; false when the bus, the service or its answer within answerLimit is missing.
  platform::Task<bool> available() override;
  /// Fails with KeyringError "Login keyring: {cause}", "Login keyring: no answer within {n} ms".
  platform::Task<void> store(std::string wallet, wallet::SecretBytes32 dataKey) override;
  /// Fails like store; a locked login keyring is unlocked by the keyring's own prompt.
  platform::Task<std::optional<wallet::SecretBytes32>> load(std::string wallet) override;
  /// Fails like store.
  platform::Task<void> clear(std::string wallet) override;

 private:
  std::chrono::milliseconds answerLimit_;
  std::chrono::milliseconds requestLimit_;
};

}  // namespace varkesto::host
