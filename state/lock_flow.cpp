// The password and the lock: the unlock with its growing wait, locking, and the password a new
// wallet is sealed under.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "state/lock_migration.hpp"
#include "state/password_work.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::state {
namespace {

constexpr std::size_t kMinimumPasswordLength = 10;
// Wrong passwords allowed in a row before each next try waits, and the longest wait.
constexpr int kFreeTries = 2;
constexpr std::int64_t kLongestWaitMs = 5 * 60 * 1000;
// The idle lock looks at least this often, so a shorter time chosen meanwhile counts soon.
constexpr std::int64_t kIdleLookMs = 60 * 1000;

// Letters, digits and the rest: how many kinds a password mixes.
int kindsIn(const std::string& text) {
  bool lower = false, upper = false, digit = false, other = false;
  for (unsigned char c : text) {
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
    digit |= c >= '0' && c <= '9';
    other |= !std::isalnum(c);
  }
  return lower + upper + digit + other;
}

std::string strengthHint(const std::string& password) {
  if (password.empty()) return "";
  // Counted in bytes: a non-ASCII character only adds to the length.
  if (password.size() < kMinimumPasswordLength)
    return "Too short: use at least " + std::to_string(kMinimumPasswordLength) + " characters.";
  const int kinds = kindsIn(password);
  if (password.size() >= 16 || (password.size() >= 12 && kinds >= 3)) return "Strong.";
  if (password.size() >= 12 || kinds >= 3) return "Fair: a longer password is stronger.";
  return "Weak: make it longer, or mix letters, digits and symbols.";
}

}  // namespace

void WalletController::on(const actions::TypePassword& action) {
  newPassword_ = wallet::SecretText(action.password);
  newPasswordRepeat_ = wallet::SecretText(action.repeat);
  set(Member::passwordHint, strengthHint(std::string(newPassword_.reveal())));
}

void WalletController::on(const actions::Unlock& action) {
  launch(unlock(wallet::SecretText(action.password)), "unlock");
}

void WalletController::on(const actions::ChangePassword& action) {
  launch(changePassword(wallet::SecretText(action.current)), "changePassword");
}

// The data key stays; only its wrapping changes, so no sealed value is written.
WalletController::Task WalletController::changePassword(wallet::SecretText current) {
  try {
    if (!lock_.unlocked()) throw StateError(std::string(kWalletLockedText));
    if (auto problem = passwordProblem()) throw StateError(*problem);
    const auto locks = locks_;
    auto wrapped = co_await keys_.loadWrappedKey();
    if (!wrapped) throw StateError("Failed to read keystore file: the vault key is missing");
    if (!co_await unwrapOffLoop(std::move(*wrapped), std::move(current)))
      throw StateError("Wrong password");
    // Locked meanwhile: the held key and the typed password are gone, and keepPassword would
    // take it for a forgotten password.
    if (locks != locks_ || !lock_.unlocked()) throw StateError(std::string(kWalletLockedText));
    co_await keepPassword();
    forgetTypedPassword();
    showToast("success", "Password Changed", "The wallet now opens with the new password.");
  } catch (const std::exception& e) {
    showToast("error", "Password Not Changed", e.what());
  }
}

void WalletController::on(const actions::ProtectWallet&) {
  launch(protectWallet(), "protectWallet");
}

WalletController::Task WalletController::protectWallet() {
  if (!flag(Member::passwordNeeded)) co_return;
  try {
    if (auto problem = passwordProblem()) throw StateError(*problem);
    Keeping keep(life_);
    auto key = wallet::DataKey::generate();
    std::string wrapped = co_await wrapOffLoop(key, newPassword_, settings_.kdfCost);
    co_await sealVault(storedKeys_, store_, key, std::move(wrapped));
    lock_.unlock(std::move(key));
    forgetTypedPassword();
    set(Member::passwordNeeded, false);
    lastInputAt_ = now();
    armIdleLock();
    showToast("success", "Wallet Protected", "Your keys on this computer are now encrypted.");
  } catch (const std::exception& e) {
    showToast("error", "Wallet Not Protected", e.what());
  }
}

void WalletController::on(const actions::LockNow&) {
  lock(LockReason::manual);
}

void WalletController::forgetTypedPassword() {
  newPassword_ = {};
  newPasswordRepeat_ = {};
  set(Member::passwordHint, "");
}

std::optional<std::string> WalletController::passwordProblem() const {
  if (newPassword_.reveal().size() < kMinimumPasswordLength)
    return "Choose a password of at least " + std::to_string(kMinimumPasswordLength) +
           " characters.";
  if (!(newPassword_ == newPasswordRepeat_)) return std::string("The two passwords differ.");
  return std::nullopt;
}

platform::Task<void> WalletController::keepPassword() {
  if (!lock_.unlocked()) {
    // A forgotten password: the key sealed under the old one is kept, with its wrapped key.
    if (co_await keys_.loadWrappedKey()) co_await keys_.archiveCurrent();
    lock_.unlock(wallet::DataKey::generate());
    // The keyring's key opened the old vault only: the option is off for the new key. The kept
    // item is left, as it may be all that still opens the archived key.
    forgetKeyringChoice();
  }
  std::string wrapped = co_await wrapOffLoop(lock_.key(), newPassword_, settings_.kdfCost);
  co_await keys_.saveWrappedKey(std::move(wrapped));
  armIdleLock();
}

void WalletController::readLockAfter() {
  try {
    auto stored = store_.get(kLockAfterKey);
    for (int minutes : {0, 5, 15, 60})
      if (stored == std::to_string(minutes)) set(Member::lockAfterMinutes, minutes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to read the lock setting: %s\n", e.what());
  }
}

void WalletController::setLockAfter(int minutes) {
  set(Member::lockAfterMinutes, minutes);
  try {
    store_.set(kLockAfterKey, std::to_string(minutes));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to save the lock setting: %s\n", e.what());
  }
  armIdleLock();
}

void WalletController::armIdleLock() {
  if (idleArmed_ || closing_ || !lock_.unlocked()) return;
  const std::int64_t limit = get(Member::lockAfterMinutes).get<std::int64_t>() * 60 * 1000;
  if (limit == 0) return;
  const std::int64_t left = std::max<std::int64_t>(0, lastInputAt_ + limit - now());
  idleArmed_ = true;
  timers_.after(std::chrono::milliseconds(std::min(left, kIdleLookMs)), [this] {
    idleArmed_ = false;
    const std::int64_t limit = get(Member::lockAfterMinutes).get<std::int64_t>() * 60 * 1000;
    // A creation or recovery finishing its writes is let end first.
    if (limit != 0 && now() - lastInputAt_ >= limit && life_->keeping == 0) lock(LockReason::idle);
    armIdleLock();
  });
}

WalletController::Task WalletController::unlock(wallet::SecretText password) {
  if (lock_.unlocked() || !flag(Member::locked) || flag(Member::unlocking)) co_return;
  if (now() < unlockNotBefore_) {
    const auto seconds = (unlockNotBefore_ - now() + 999) / 1000;
    set(Member::unlockError, "Wrong password. Try again in " + std::to_string(seconds) + " s.");
    co_return;
  }
  std::optional<wallet::DataKey> key;
  const auto locks = locks_;
  set(Member::unlocking, true);
  try {
    auto wrapped = co_await keys_.loadWrappedKey();
    if (!wrapped) throw StateError("Failed to read keystore file: the vault key is missing");
    key = co_await unwrapOffLoop(std::move(*wrapped), std::move(password));
  } catch (const std::exception& e) {
    set(Member::unlocking, false);
    std::fprintf(stderr, "Unlock failed: %s\n", e.what());
    set(Member::unlockError, std::string(e.what()));
    co_return;
  }
  set(Member::unlocking, false);
  // The screen locked or the computer slept meanwhile, or another way in opened it: the
  // password's result is dropped.
  if (locks != locks_ || lock_.unlocked()) co_return;
  if (!key) {
    ++unlockFailures_;
    const int over = unlockFailures_ - kFreeTries;
    const std::int64_t waitMs =
        over <= 0 ? 0 : std::min<std::int64_t>(kLongestWaitMs, 1000LL << std::min(over - 1, 20));
    unlockNotBefore_ = now() + waitMs;
    set(Member::unlockWaitUntil, unlockNotBefore_);
    set(Member::unlockError, "Wrong password");
    co_return;
  }
  unlockWith(std::move(*key));
}

void WalletController::unlockWith(wallet::DataKey key) {
  lock_.unlock(std::move(key));
  unlockFailures_ = 0;
  unlockNotBefore_ = 0;
  set(Member::unlockWaitUntil, 0);
  set(Member::unlockError, nullptr);
  set(Member::locked, false);
  lastInputAt_ = now();
  armIdleLock();
  if (!wallet_) launch(loadSavedWallet(), "loadSavedWallet");
}

void WalletController::lock(LockReason reason) {
  ++locks_;
  // A creation or recovery writing its keys is let end first, as the idle lock lets it; the
  // lock follows at once after.
  if (reason != LockReason::manual && life_->keeping > 0 && !closing_) {
    timers_.after(std::chrono::milliseconds(100), [this, reason] { lock(reason); });
    return;
  }
  // A wallet of an earlier version has no password yet: there is nothing to lock it with.
  if (!lock_.unlocked()) return;
  lock_.lock();
  // The account and its records are public: their outcomes are followed on while locked.
  std::string address = wallet_ ? wallet_->address() : "";
  std::string entryPoint = wallet_ ? wallet_->entryPointAddress() : "";
  auto records = transactions_;
  clearWallet();
  followLocked(std::move(address), std::move(entryPoint), std::move(records));
  set(Member::sendOpen, false);
  set(Member::receiveOpen, false);
  set(Member::backupOpen, false);
  forgetTypedPassword();
  set(Member::locked, true);
}

}  // namespace varkesto::state
