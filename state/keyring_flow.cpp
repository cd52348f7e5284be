// "Unlock with my login keyring": the data key kept in the session's keyring, and the wallet
// opened with it at start.
#include <cctype>
#include <cstdio>

#include "state/device_keys.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::state {
namespace {

// Each char passes through unsigned char because std::tolower is undefined for negative values.
std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The setting is the wallet's address itself, and empty means off. A failed read also gives empty,
// so callers treat it as off.
std::string WalletController::keyringWallet() {
  try {
    return store_.get(kKeyringUnlockKey).value_or("");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to read the keyring setting: %s\n", e.what());
    return "";
  }
}

// Drops the setting only; the key kept in the keyring is not touched here.
void WalletController::forgetKeyringChoice() {
  if (keyringWallet().empty()) return;
  try {
    store_.remove(kKeyringUnlockKey);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to save the keyring setting: %s\n", e.what());
  }
  set(Member::keyringUnlock, false);
}

WalletController::Task WalletController::readKeyring() {
  set(Member::keyringUnlock, !keyringWallet().empty());
  if (!keyring_) co_return;
  set(Member::keyringAvailable, co_await keyring_->available());
}

platform::Task<void> WalletController::unlockFromKeyring() {
  const std::string wallet = keyringWallet();
  if (!keyring_ || wallet.empty()) co_return;
  // Noted before the first suspension and compared after the last: if it changed while the keyring
  // or the vault answered, the unlock is abandoned.
  const auto locks = locks_;
  try {
    auto bytes = co_await keyring_->load(wallet);
    if (!bytes) co_return;
    auto key = wallet::DataKey::fromBytes({bytes->data(), bytes->size()});
    // A key that does not open the device key is not this vault's: the password still does.
    auto sealed = co_await storedKeys_.load(KeySlot::current);
    // An unsealed device key would open with no key at all and so proves nothing about this one:
    // the wallet stays locked.
    if (!sealed || !wallet::isSealedText(sealed->reveal())) co_return;
    (void)wallet::openSecret(key, sealedSlotName(KeySlot::current), sealed->reveal());
    // The password may have unlocked the wallet during the awaits; its key is then left in place.
    if (locks != locks_ || lock_.unlocked() || !flag(Member::locked)) co_return;
    unlockWith(std::move(key));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unlock with the login keyring failed: %s\n", e.what());
  }
}

void WalletController::on(const actions::SetKeyringUnlock& action) {
  launch(chooseKeyringUnlock(action.on), "chooseKeyringUnlock");
}

WalletController::Task WalletController::chooseKeyringUnlock(bool on) {
  // Nothing suspends between this test and setting the flag, so a second choice made during the
  // first is dropped.
  if (!keyring_ || flag(Member::keyringBusy)) co_return;
  set(Member::keyringBusy, true);
  try {
    if (on) {
      if (!lock_.unlocked() || !wallet_) throw StateError(std::string(kWalletLockedText));
      const std::string wallet = lowerCase(wallet_->address());
      // The key goes in before the setting: if the keyring refuses, the throw skips the write and
      // the setting stays as it was.
      co_await keyring_->store(wallet, lock_.key().bytes());
      // C++ allows no co_await inside a catch handler, so the error text is carried out of it and
      // the clean-up runs below.
      std::optional<std::string> unsaved;
      try {
        store_.set(kKeyringUnlockKey, wallet);
      } catch (const std::exception& e) {
        unsaved = e.what();
      }
      if (unsaved) {
        // Not recorded as on: the key must not stay in the keyring unknown to the setting.
        co_await keyring_->clear(wallet);
        throw StateError(*unsaved);
      }
      set(Member::keyringUnlock, true);
      showToast("success", "Login Keyring On",
                "The wallet now opens without its password while your login keyring is open.");
    } else {
      const std::string wallet = keyringWallet();
      // Cleared before the setting is removed: a failed clear leaves the address stored, so
      // switching off can be tried again.
      if (!wallet.empty()) co_await keyring_->clear(wallet);
      store_.remove(kKeyringUnlockKey);
      set(Member::keyringUnlock, false);
      showToast("success", "Login Keyring Off",
                "The unlock key was deleted from your login keyring.");
    }
  } catch (const std::exception& e) {
    showToast("error", "Login Keyring Not Changed", e.what());
  }
  set(Member::keyringBusy, false);
}

}  // namespace varkesto::state
