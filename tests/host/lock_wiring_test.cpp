// The session's lock moments and the login keyring wired to a real controller: signals on a
// private bus lock the wallet, and a data key kept by gnome-keyring-daemon opens it at start.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/secret_service_keyring.hpp"
#include "host/session_lock.hpp"
#include "tests/host/private_bus.hpp"
#include "tests/state/controller_harness.hpp"

namespace varkesto::host {
namespace {

using testing::PrivateBus;
using testing::runUntil;
using varkesto::testing::ControllerHarness;
using varkesto::testing::kTestPassword;
using varkesto::testing::kWalletAddress;

// Sends a broadcast signal with one boolean, the shape that all three watched signals share. The
// flush makes sure it has left this connection before the caller starts to wait for its effect.
void emit(GDBusConnection* from, const char* path, const char* interface, const char* member,
          bool on) {
  ASSERT_TRUE(g_dbus_connection_emit_signal(from, nullptr, path, interface, member,
                                            g_variant_new("(b)", on), nullptr));
  g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

void createUnlocked(ControllerHarness& h) {
  h.start();
  h.settle();
  h.action("createAccount");
  h.settle();
  ASSERT_TRUE(h.model()["hasWallet"]);
  ASSERT_FALSE(h.model()["locked"]);
}

TEST(session_lock, the_screen_lock_and_sleep_lock_the_wallet) {
  struct Case {
    const char *name, *path, *interface, *member;
  } cases[] = {
      {"freedesktop screen saver", "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged"},
      {"gnome screen saver", "/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged"},
      {"login1 sleep", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
       "PrepareForSleep"},
  };
  // One bus a process: the cases take turns on it, the wallet unlocked again after each.
  PrivateBus bus;
  ControllerHarness h;
  createUnlocked(h);
  auto watched = bus.connect();
  auto emitter = bus.connect();
  // The emitter takes the login1 name so that PrepareForSleep comes from the owner of that name,
  // as it does on a real system bus.
  PrivateBus::own(emitter.get(), "org.freedesktop.login1");
  // The one private bus is passed for both connections, so the screen saver and the sleep signals
  // can be sent from the same emitter.
  SessionWatch watch(watched.get(), watched.get(), lockOnSession(*h.controller));
  // The bus handles a connection's messages in order, so once this call is answered the watch's
  // subscriptions are in place. Without it the first signal could be sent before the bus knows who
  // wants it.
  PrivateBus::roundTrip(watched.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The end of the screen saver or the wake-up opens nothing and locks nothing.
    emit(emitter.get(), c.path, c.interface, c.member, false);
    PrivateBus::roundTrip(emitter.get());
    // That nothing happens cannot be waited for, so the loop runs for 100 ms to give a wrong lock
    // time to show.
    h.runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(h.model()["locked"]);

    emit(emitter.get(), c.path, c.interface, c.member, true);
    ASSERT_TRUE(runUntil([&] { return h.model()["locked"].get<bool>(); }));
    EXPECT_FALSE(h.model()["hasWallet"]);
    h.action("confirmTransfer");
    EXPECT_EQ(h.lastToast(), "error|Wallet Locked|The wallet is locked. Unlock it first.");
    // The next case has to start unlocked, or its check after the false signal would fail.
    h.unlock();
    ASSERT_TRUE(h.model()["hasWallet"]);
  }
}

// Opens the wrapped key kept by the harness's host with the test password, giving the data key
// that the keyring's copy is compared with. Needs a wallet whose password is still kTestPassword;
// throws if the key does not open.
wallet::SecretBytes32 heldDataKey(const ControllerHarness& h) {
  auto key = wallet::unwrapDataKey(*h.host.wrappedKey, kTestPassword);
  if (!key) throw std::runtime_error("the kept wrapped key does not open");
  return key->bytes();
}

bool same(const wallet::SecretBytes32& a, const wallet::SecretBytes32& b) {
  return std::equal(a.data(), a.data() + a.size(), b.data());
}

// Members are built from top to bottom and end in reverse: the daemon needs the bus address, and
// it has to be stopped before the bus goes away.
class KeyringUnlock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before createUnlocked, which starts the controller, so that the first start already has
    // the keyring.
    h_.keyring = &keyring_;
    createUnlocked(h_);
  }
  PrivateBus bus_;
  testing::KeyringDaemon daemon_{bus_};
  SecretServiceKeyring keyring_;
  ControllerHarness h_;  // ends before the keyring it was given
};

TEST_F(KeyringUnlock, on_it_opens_at_start_and_off_deletes_the_key) {
  EXPECT_TRUE(h_.model()["keyringAvailable"]);
  EXPECT_FALSE(h_.model()["keyringUnlock"]) << "off by default";
  EXPECT_FALSE(platform::runBlocking(keyring_.load(kWalletAddress)));

  h_.action("setKeyringUnlock", {{"on", true}});
  h_.settle();
  EXPECT_TRUE(h_.model()["keyringUnlock"]);
  auto kept = platform::runBlocking(keyring_.load(kWalletAddress));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(same(*kept, heldDataKey(h_)));

  // A second start stands for a new run of the program. No password is given, so an unlocked
  // wallet can only come from the key in the keyring.
  h_.start();
  h_.settle();
  EXPECT_FALSE(h_.model()["locked"]) << "opened with the keyring's key";
  EXPECT_TRUE(h_.model()["hasWallet"]);
  EXPECT_TRUE(h_.model()["keyringUnlock"]);

  // Changing the password keeps the data key, so the keyring's copy still opens the wallet.
  h_.action("typePassword",
            {{"password", "another long password"}, {"repeat", "another long password"}});
  h_.action("changePassword", {{"current", kTestPassword}});
  h_.settle();
  h_.start();
  h_.settle();
  EXPECT_FALSE(h_.model()["locked"]);

  h_.action("setKeyringUnlock", {{"on", false}});
  h_.settle();
  EXPECT_FALSE(h_.model()["keyringUnlock"]);
  EXPECT_FALSE(platform::runBlocking(keyring_.load(kWalletAddress))) << "deleted in the keyring";
  // Turning the setting off removes its entry from the store instead of writing a false value.
  EXPECT_FALSE(h_.store->get(state::kKeyringUnlockKey));
  h_.start();
  h_.settle();
  EXPECT_TRUE(h_.model()["locked"]);
}

TEST_F(KeyringUnlock, a_kept_key_that_does_not_open_leaves_the_unlock_screen) {
  h_.action("setKeyringUnlock", {{"on", true}});
  h_.settle();
  wallet::SecretBytes32 other;
  // 32 bytes of 0x5a stand in for a key that does not fit. Stored under the wallet's address, they
  // take the place of the right key, so the next start finds a key that fails to open the wallet.
  std::fill(other.data(), other.data() + other.size(), 0x5a);
  platform::runBlocking(keyring_.store(kWalletAddress, other));
  const auto vault = h_.host.vault;

  h_.start();
  h_.settle();
  EXPECT_TRUE(h_.model()["locked"]);
  // The failed try at start shows no error, since the user has typed nothing yet; the password
  // still opens the wallet afterwards.
  EXPECT_TRUE(h_.model()["unlockError"].is_null());
  EXPECT_EQ(h_.host.vault, vault) << "nothing wiped";
  h_.unlock();
  EXPECT_TRUE(h_.model()["hasWallet"]);
}

TEST_F(KeyringUnlock, turned_on_only_while_unlocked) {
  // Locked first, so the request must be refused with a toast, leaving both the setting and the
  // keyring unchanged.
  h_.action("lockNow");
  h_.action("setKeyringUnlock", {{"on", true}});
  h_.settle();
  EXPECT_EQ(h_.lastToast(),
            "error|Login Keyring Not Changed|The wallet is locked. Unlock it first.");
  EXPECT_FALSE(h_.model()["keyringUnlock"]);
  EXPECT_FALSE(platform::runBlocking(keyring_.load(kWalletAddress)));
}

TEST(keyring_unlock, not_offered_without_a_secret_service) {
  PrivateBus bus;
  SecretServiceKeyring keyring(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
  ControllerHarness h;
  h.keyring = &keyring;
  createUnlocked(h);
  EXPECT_FALSE(h.model()["keyringAvailable"]);
  h.action("setKeyringUnlock", {{"on", true}});
  h.settle();
  EXPECT_FALSE(h.model()["keyringUnlock"]);
  // rfind from position 0 returns 0 only if the toast starts with this text; what follows it is
  // left open.
  EXPECT_EQ(h.lastToast().rfind("error|Login Keyring Not Changed|Login keyring: ", 0), 0u)
      << h.lastToast();
}

}  // namespace
}  // namespace varkesto::host
