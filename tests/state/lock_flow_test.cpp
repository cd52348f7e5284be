// The password and the lock: a new wallet sealed under its password, the unlock with its
// growing wait, and the lock by hand.
#include <gtest/gtest.h>

#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A wallet made under kTestPassword, then the program started afresh: locked.
void createThenRestart(ControllerHarness& h) {
  // Both starts run on the same harness, so what the first program wrote to the host and the store
  // is there for the second one to find.
  h.start();
  h.settle();
  h.action("createAccount");
  h.settle();
  // A fatal assertion returns only from this helper, not from the test that called it. After a
  // failure here the caller goes on with a harness that was not started a second time.
  ASSERT_TRUE(h.model()["hasWallet"]);
  h.start();
  h.settle();
}

TEST(lock_flow, creation_asks_for_a_password_typed_twice) {
  struct Case {
    // The first two cases repeat the password exactly, so only its length can refuse them ("short
    // pw" has 8 characters). The third is long enough both times, so only the difference can.
    const char *password, *repeat, *toast;
  } cases[] = {
      {"", "", "error|Account Creation Failed|Choose a password of at least 10 characters."},
      {"short pw", "short pw",
       "error|Account Creation Failed|Choose a password of at least 10 characters."},
      {"long enough one", "long enough two",
       "error|Account Creation Failed|The two passwords differ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    ControllerHarness h;
    // Other tests create an account without typing a password first, because the harness brings
    // one. It is cleared here so that the creation sees what the case types.
    h.password.reset();
    h.start();
    h.settle();
    h.action("typePassword", {{"password", c.password}, {"repeat", c.repeat}});
    h.action("createAccount");
    h.settle();
    EXPECT_EQ(h.lastToast(), c.toast);
    // A refused password has to stop the creation before its first side effect: no wallet
    // registered at the service, and neither a key nor a wrapped key left on the host.
    EXPECT_EQ(h.serviceCalls("POST", "/v1/wallets"), 0) << "nothing registered";
    EXPECT_FALSE(h.host.vault);
    EXPECT_FALSE(h.host.wrappedKey);
  }
}

TEST(lock_flow, the_hint_reads_the_typed_password) {
  struct Case {
    // Length and variety both count. Ten lower-case letters are weak and twelve are fair, while
    // ten characters of mixed kinds are already fair and twelve are strong. The last case has no
    // capitals, digits or symbols beyond its spaces, but its 21 characters are enough.
    const char *password, *hint;
  } cases[] = {
      {"", ""},
      {"abc", "Too short: use at least 10 characters."},
      {"abcdefghij", "Weak: make it longer, or mix letters, digits and symbols."},
      {"abcdefghijkl", "Fair: a longer password is stronger."},
      {"Abcdefgh1!", "Fair: a longer password is stronger."},
      {"Abcdefghij1!", "Strong."},
      {"correct horse battery", "Strong."},
  };
  ControllerHarness h;
  h.start();
  for (const auto& c : cases) {
    // The repeat stays empty in each case, so the hint has to come from the password alone and not
    // from the two fields differing.
    h.action("typePassword", {{"password", c.password}, {"repeat", ""}});
    EXPECT_EQ(h.model()["passwordHint"], c.hint) << c.password;
  }
}

TEST(lock_flow, a_wallet_with_a_password_starts_locked_and_opens_with_it) {
  // With a host the wallet's key is kept in the host's vault, and without one it is in the local
  // store. The lock has to behave the same for both.
  for (bool hosted : {true, false}) {
    SCOPED_TRACE(hosted ? "vault" : "store");
    ControllerHarness h;
    h.hosted = hosted;
    createThenRestart(h);
    auto m = h.model();
    EXPECT_TRUE(m["locked"]);
    EXPECT_FALSE(m["hasWallet"]);
    EXPECT_EQ(m["walletAddress"], "");

    h.unlock("not the password");
    EXPECT_EQ(h.model()["unlockError"], "Wrong password");
    EXPECT_TRUE(h.model()["locked"]);
    EXPECT_FALSE(h.model()["hasWallet"]);
    // Without a host the vault is empty from the start, so this check says something only in the
    // hosted round.
    EXPECT_TRUE(h.host.vault || !hosted) << "a wrong password wipes nothing";

    h.unlock();
    m = h.model();
    EXPECT_FALSE(m["locked"]);
    EXPECT_TRUE(m["unlockError"].is_null());
    EXPECT_TRUE(m["hasWallet"]);
    EXPECT_EQ(m["walletAddress"], kWalletAddress);
    // The patches are searched as plain text, so the password would be found under whatever field
    // it had slipped into. The full snapshot below is searched the same way.
    for (const auto& patch : h.patches)
      EXPECT_EQ(patch.find(kTestPassword), std::string::npos) << "a password reached the page";
    EXPECT_EQ(h.controller->snapshot().find(kTestPassword), std::string::npos);
  }
}

TEST(lock_flow, an_unlocked_wallet_signs_with_the_opened_api_key) {
  ControllerHarness h;
  createThenRestart(h);
  h.unlock();
  h.action("openSend");
  h.setField("selectedAsset", "USDG");
  h.setField("sendRecipient", kRecipient);
  h.setField("sendAmount", "1");
  h.action("reviewTransfer");
  h.settle();
  h.action("confirmTransfer");
  h.settle();
  // After the restart the API key is in the store only in its sealed form, so a transfer that
  // completes shows that the unlock opened this key too, and not just the wallet.
  EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 1 USDG to 0x3333...3333");
}

TEST(lock_flow, repeated_wrong_passwords_wait_longer_each_time) {
  VirtualClock clock;
  ControllerHarness h;
  // The clock is set before the first start, so both runs of the program use it. It is declared
  // above the harness, which keeps only a pointer, and so is destroyed after it.
  h.clock = &clock;
  createThenRestart(h);
  // Two tries are free; from the third each wrong one makes the next wait 1 s, 2 s, 4 s, ...
  const std::int64_t waits[] = {0, 0, 1000, 2000, 4000, 8000};
  for (std::int64_t wait : waits) {
    SCOPED_TRACE(wait);
    const std::int64_t at = clock.now();
    h.unlock("not the password");
    EXPECT_EQ(h.model()["unlockError"], "Wrong password");
    // The model holds the moment from which a try is taken again, not a duration. A free try gives
    // the present moment, and the third wrong one at time t gives t + 1000.
    EXPECT_EQ(h.model()["unlockWaitUntil"], wait ? at + wait : at);
    if (wait) {
      // Too early: refused without trying, even with the right password.
      h.unlock();
      EXPECT_TRUE(h.model()["locked"]);
      EXPECT_NE(h.model()["unlockError"].get<std::string>().find("Try again in"),
                std::string::npos);
      // This goes exactly to the end of the wait, and the next try must be taken there. The early
      // try does not count as a wrong one: after the 1 s wait the next is 2 s, not 4 s.
      clock.advance(milliseconds(wait));
    }
  }
  h.unlock();
  EXPECT_FALSE(h.model()["locked"]);
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_EQ(h.model()["unlockWaitUntil"], 0);
}

TEST(lock_flow, lock_now_drops_the_wallet_until_the_password_is_given_again) {
  ControllerHarness h;
  h.start();
  h.settle();
  h.action("createAccount");
  h.settle();
  h.action("dismissBackup");
  h.action("dismissBackup");
  // Something is left open on the screen so that the lock has a dialog to close.
  h.setField("sendOpen", true);
  h.action("lockNow");
  auto m = h.model();
  EXPECT_TRUE(m["locked"]);
  EXPECT_FALSE(m["hasWallet"]);
  EXPECT_FALSE(m["sendOpen"]);
  EXPECT_EQ(m["walletAddress"], "");
  EXPECT_FALSE(m["shardCKeyHeld"]) << "the held Shard C goes too";
  // The lock closes the dialog, but an action can still arrive afterwards, so the controller has
  // to refuse it itself.
  h.action("confirmTransfer");
  EXPECT_EQ(h.lastToast(), "error|Wallet Locked|The wallet is locked. Unlock it first.");
  h.unlock();
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_EQ(h.model()["walletAddress"], kWalletAddress);
}

// The password is checked off the main loop: the screen says so, a second try meanwhile is not
// taken, and a lock that comes before the check ends (the screen lock, sleep) keeps it locked.
TEST(lock_flow, an_unlock_under_way_shows_and_a_lock_meanwhile_wins) {
  for (bool lockMeanwhile : {false, true}) {
    SCOPED_TRACE(lockMeanwhile ? "locked meanwhile" : "left to end");
    ControllerHarness h;
    createThenRestart(h);
    // The plain action is used instead of h.unlock(), after which other tests read the result at
    // once. Here nothing has settled yet, so the check is still under way at the next line.
    h.action("unlock", {{"password", kTestPassword}});
    EXPECT_TRUE(h.model()["unlocking"]);
    // The second password is wrong on purpose. Had this try been taken, "Wrong password" would
    // stand in unlockError at the end.
    h.action("unlock", {{"password", "not the password"}});
    // The right password is still being checked at this point, so its good result comes after the
    // lock and must not open the wallet.
    if (lockMeanwhile) h.controller->lock(state::LockReason::screenLocked);
    h.settle();
    auto m = h.model();
    EXPECT_FALSE(m["unlocking"]);
    EXPECT_TRUE(m["unlockError"].is_null()) << "the second try was not taken";
    EXPECT_EQ(m["locked"], lockMeanwhile);
    EXPECT_EQ(m["hasWallet"], !lockMeanwhile);
  }
}

// A lock that comes while the current password is checked ends the change: the held key and
// the new password are gone, and the vault still opens with the old password.
TEST(lock_flow, a_lock_during_a_password_change_keeps_the_old_password) {
  ControllerHarness h;
  createThenRestart(h);
  h.unlock();
  const auto wrapped = h.host.wrappedKey;
  h.action("typePassword",
           {{"password", "another long password"}, {"repeat", "another long password"}});
  h.action("changePassword", {{"current", kTestPassword}});
  // The lock has to come before settle(), while the current password is still being checked. After
  // settle() the change would be complete and there would be nothing to interrupt.
  h.controller->lock(state::LockReason::sleep);
  h.settle();
  EXPECT_EQ(h.lastToast(), "error|Password Not Changed|The wallet is locked. Unlock it first.");
  EXPECT_EQ(h.host.wrappedKey, wrapped);
  h.unlock();
  EXPECT_TRUE(h.model()["hasWallet"]);
}

// The screen lock or sleep during a creation lets its writes end, then locks: the new wallet
// is whole behind the unlock screen.
TEST(lock_flow, a_session_lock_during_a_creation_waits_for_its_writes) {
  for (auto reason : {state::LockReason::screenLocked, state::LockReason::sleep}) {
    ControllerHarness h;
    h.start();
    h.settle();
    h.action("createAccount");
    // The creation has started but has not settled, so the lock meets it halfway. Dropping the
    // wallet at once could leave only part of it written, which the unlock below would show.
    h.controller->lock(reason);
    h.settle();
    h.runFor(milliseconds(300));
    auto m = h.model();
    EXPECT_TRUE(m["locked"]);
    EXPECT_FALSE(m["hasWallet"]);
    h.unlock();
    EXPECT_TRUE(h.model()["hasWallet"]);
    EXPECT_EQ(h.model()["walletAddress"], kWalletAddress);
  }
}

TEST(lock_flow, a_wallet_of_an_earlier_version_opens_without_a_password) {
  ControllerHarness h;
  h.startWithWallet();  // clear values, no wrapped key
  EXPECT_FALSE(h.model()["locked"]);
  EXPECT_TRUE(h.model()["hasWallet"]);
  h.action("lockNow");  // nothing to lock it with yet
  EXPECT_FALSE(h.model()["locked"]);
  EXPECT_TRUE(h.model()["hasWallet"]);
}

}  // namespace
}  // namespace varkesto::testing

namespace varkesto::testing {
namespace {

TEST(lock_flow, it_locks_after_the_chosen_time_without_input) {
  using std::chrono::minutes;
  struct Case {
    const char* name;
    std::optional<int> chosen;  // nullopt: the default
    // The pairs stand on both sides of the limit: 14 minutes stay open under the default and 15
    // lock, so reaching the limit exactly is enough. A choice of 0 turns the lock off, however
    // long the quiet.
    int quietMinutes;           // without input after the last intent
    bool locked;
  } cases[] = {
      {"default, 14 min", std::nullopt, 14, false},
      {"default, 15 min", std::nullopt, 15, true},
      {"5 min", 5, 5, true},
      {"5 min, 4 min", 5, 4, false},
      {"60 min, 59 min", 60, 59, false},
      {"off, 10 h", 0, 600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    createThenRestart(h);
    h.unlock();
    if (c.chosen) h.setField("lockAfterMinutes", *c.chosen);
    // Input now and then keeps it open.
    for (int i = 0; i < 3; ++i) {
      // Three rounds make 12 minutes, more than the 5-minute choice allows, yet the wallet must
      // still be open after them. That holds only if each intent starts the count again. The
      // default case shows it too: 12 + 14 minutes would pass 15 if the count ran on.
      clock.advance(minutes(4));
      h.setField("faqOpen", nullptr);
    }
    EXPECT_FALSE(h.model()["locked"]);
    clock.advance(minutes(c.quietMinutes));
    h.settle();
    EXPECT_EQ(h.model()["locked"], c.locked);
    EXPECT_EQ(h.model()["hasWallet"], !c.locked);
  }
}

TEST(lock_flow, the_lock_time_is_stored_and_read_at_start) {
  ControllerHarness h;
  h.start();
  EXPECT_EQ(h.model()["lockAfterMinutes"], 15);
  h.setField("lockAfterMinutes", 60);
  EXPECT_EQ(h.store->get(state::kLockAfterKey), "60");
  h.setField("lockAfterMinutes", 7);  // not a choice: ignored
  EXPECT_EQ(h.model()["lockAfterMinutes"], 60);
  // The second start reads the store again, so it also shows that the ignored 7 was not written
  // there.
  h.start();
  EXPECT_EQ(h.model()["lockAfterMinutes"], 60);
}

}  // namespace
}  // namespace varkesto::testing

namespace varkesto::testing {
namespace {

TEST(lock_flow, change_password_wraps_the_same_data_key_anew) {
  ControllerHarness h;
  createThenRestart(h);
  h.unlock();
  // The values are sealed under a data key, and the password only wraps that key. A change of
  // password therefore writes a new wrapped key and must leave these two values exactly as they
  // are.
  const auto sealedKey = h.host.vault;
  const auto sealedApiKey = h.store->get(state::kApiKeyKey);
  const std::string newPassword = "a new password of mine";
  // The cases share one harness, so the order matters: the successful change comes last, because
  // kTestPassword is no longer the current password after it.
  struct Case {
    std::string current, repeat, toast;
  } cases[] = {
      {"wrong current one", newPassword, "error|Password Not Changed|Wrong password"},
      {kTestPassword, "something else", "error|Password Not Changed|The two passwords differ."},
      {kTestPassword, newPassword,
       "success|Password Changed|The wallet now opens with the new password."},
  };
  for (const auto& c : cases) {
    h.action("typePassword", {{"password", newPassword}, {"repeat", c.repeat}});
    h.action("changePassword", {{"current", c.current}});
    h.settle();
    EXPECT_EQ(h.lastToast(), c.toast);
  }
  EXPECT_EQ(h.host.vault, sealedKey) << "the sealed values are untouched";
  EXPECT_EQ(h.store->get(state::kApiKeyKey), sealedApiKey);
  h.action("lockNow");
  h.unlock();
  EXPECT_EQ(h.model()["unlockError"], "Wrong password") << "the old password no longer opens";
  h.unlock(newPassword);
  EXPECT_TRUE(h.model()["hasWallet"]);
}

}  // namespace
}  // namespace varkesto::testing

namespace varkesto::testing {
namespace {

TEST(lock_flow, a_clear_wallet_is_sealed_once_a_password_is_chosen) {
  for (bool hosted : {true, false}) {
    SCOPED_TRACE(hosted ? "vault" : "store");
    ControllerHarness h;
    h.hosted = hosted;
    h.startWithWallet();  // clear values, as an earlier version kept them
    EXPECT_TRUE(h.model()["passwordNeeded"]);
    h.action("typePassword", {{"password", "short"}, {"repeat", "short"}});
    h.action("protectWallet");
    h.settle();
    EXPECT_EQ(h.lastToast(),
              "error|Wallet Not Protected|Choose a password of at least 10 characters.");
    // The refused password must leave the API key in clear. Sealing it without keeping a wrapped
    // key would make it unreadable.
    EXPECT_EQ(h.store->get(state::kApiKeyKey), "api-key-saved") << "nothing changed";

    h.action("typePassword", {{"password", kTestPassword}, {"repeat", kTestPassword}});
    h.action("protectWallet");
    h.settle();
    EXPECT_EQ(h.lastToast(),
              "success|Wallet Protected|Your keys on this computer are now encrypted.");
    EXPECT_FALSE(h.model()["passwordNeeded"]);
    EXPECT_TRUE(h.model()["hasWallet"]);
    auto shardA = hosted ? h.host.vault : h.store->get(state::kShardAKey);
    EXPECT_TRUE(wallet::isSealedText(*shardA));
    // Looking sealed is not enough, since a wrong value could be sealed as well. Opening it has to
    // give back the very key the wallet had before.
    EXPECT_EQ(h.opened(shardA, "shard_a"), ControllerHarness::kShardAKey);
    EXPECT_TRUE(wallet::isSealedText(*h.store->get(state::kApiKeyKey)));
    EXPECT_EQ(h.opened(h.store->get(state::kApiKeyKey), "api_key"), "api-key-saved");

    h.start();  // now it starts locked
    h.settle();
    EXPECT_TRUE(h.model()["locked"]);
    h.unlock();
    EXPECT_TRUE(h.model()["hasWallet"]);
    EXPECT_FALSE(h.model()["passwordNeeded"]);
  }
}

TEST(lock_flow, a_move_cut_short_after_the_wrapped_key_finishes_at_the_unlock) {
  ControllerHarness h;
  h.storeSavedWallet();
  // Killed after the wrapped key was kept: the key and api key are still clear.
  auto key = wallet::DataKey::generate();
  // A wrapped key on the host is enough to make the program start locked, even though the values
  // beside it are still clear. The unlock then has the data key in hand and can seal them.
  h.host.wrappedKey = wallet::wrapDataKey(key, kTestPassword, wallet::minimumKdfCost());
  h.start();
  h.settle();
  EXPECT_TRUE(h.model()["locked"]);
  h.unlock();
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_FALSE(h.model()["passwordNeeded"]);
  EXPECT_TRUE(wallet::isSealedText(*h.host.vault));
  EXPECT_EQ(h.opened(h.host.vault, "shard_a"), ControllerHarness::kShardAKey);
  EXPECT_EQ(h.opened(h.store->get(state::kApiKeyKey), "api_key"), "api-key-saved");
}

}  // namespace
}  // namespace varkesto::testing

namespace varkesto::testing {
namespace {

TEST(lock_flow, a_reset_keeps_the_key_it_removes_apart) {
  ControllerHarness h;
  h.start();
  h.settle();
  h.action("createAccount");
  h.settle();
  h.store->set(state::kTotpEnrolledKey, "true");  // a reset is allowed: 2FA recovers it
  h.start();                                      // the flag is read at start
  h.settle();
  h.unlock();
  // Both are copied before the reset, which empties the vault. The host archives nothing once the
  // vault is empty, so the archiving has to run before the removal.
  const auto sealedKey = h.host.vault;
  const auto wrapped = h.host.wrappedKey;
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  EXPECT_FALSE(h.host.vault);
  ASSERT_EQ(h.host.archived.size(), 1u);
  EXPECT_EQ(h.host.archived[0].first, sealedKey);
  EXPECT_EQ(h.host.archived[0].second, wrapped) << "it opens with the old password";
}

}  // namespace
}  // namespace varkesto::testing
