// One contract, every DeviceKeys: the host's vault (through the command router), the local store
// outside the host, and the tests' in-memory vault.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "host/vault_keys.hpp"
#include "state/local_store.hpp"
#include "state/state_error.hpp"
#include "tests/host/vault_test_env.hpp"
#include "tests/state/memory_host.hpp"

namespace varkesto::host {
namespace {

using platform::runBlocking;
using state::KeySlot;

// Each key is "0x" and 64 hex digits, 66 characters in all. The two differ so that a load shows
// which save it came from.
const wallet::SecretText kKey("0x" + std::string(64, 'a'));
const wallet::SecretText kOther("0x" + std::string(64, 'b'));

// A backend with a fresh, empty place to keep its keys.
struct Backend {
  const char* name;
  // Gets both possible places and uses the one its backend needs. The tests declare the home and
  // the store before the keys, so both outlive the object made here.
  std::function<std::unique_ptr<state::DeviceKeys>(TempHome&, state::LocalStore&)> make;
};

// The vault entry is given no path, yet its files appear under the current TempHome, as the last
// test checks, so the home must be made before the keys.
const Backend kBackends[] = {
    {"vault", [](TempHome&, state::LocalStore&) { return std::make_unique<VaultKeys>(); }},
    {"store",
     [](TempHome&, state::LocalStore& store) {
       return std::make_unique<state::StoreDeviceKeys>(store);
     }},
    {"memory",
     [](TempHome&, state::LocalStore&) { return std::make_unique<testing::MemoryHost>(); }},
};

// Turns the loaded secret into a plain optional string that the checks can compare and print;
// nullopt means that the slot gave no key.
std::optional<std::string> loaded(state::DeviceKeys& keys, KeySlot slot) {
  auto key = runBlocking(keys.load(slot));
  return key ? std::optional<std::string>(key->reveal()) : std::nullopt;
}

TEST(device_keys, each_slot_keeps_loads_and_removes_its_own_key) {
  for (const auto& backend : kBackends) {
    // Three backends by two slots make six rounds, each with its own home and store, so no round
    // sees a key left by another.
    for (KeySlot slot : {KeySlot::current, KeySlot::pending}) {
      SCOPED_TRACE(std::string(backend.name) +
                   (slot == KeySlot::current ? " current" : " pending"));
      TempHome home;
      state::LocalStore store(home.path() / "store");
      auto keys = backend.make(home, store);
      const KeySlot other = slot == KeySlot::current ? KeySlot::pending : KeySlot::current;
      EXPECT_FALSE(runBlocking(keys->has(slot)));
      EXPECT_EQ(loaded(*keys, slot), std::nullopt);
      runBlocking(keys->save(slot, kKey));
      EXPECT_TRUE(runBlocking(keys->has(slot)));
      EXPECT_EQ(loaded(*keys, slot), std::string(kKey.reveal()));
      EXPECT_FALSE(runBlocking(keys->has(other))) << "the other slot is untouched";
      runBlocking(keys->remove(slot));
      EXPECT_FALSE(runBlocking(keys->has(slot)));
      EXPECT_EQ(loaded(*keys, slot), std::nullopt);
      runBlocking(keys->remove(slot));  // an empty slot is no error
    }
  }
}

TEST(device_keys, the_current_key_is_replaced_the_pending_one_never_written_over) {
  for (const auto& backend : kBackends) {
    SCOPED_TRACE(backend.name);
    TempHome home;
    state::LocalStore store(home.path() / "store");
    auto keys = backend.make(home, store);
    runBlocking(keys->save(KeySlot::current, kKey));
    // A second save to the current slot is no error and replaces the key; the same step on the
    // pending slot below has to throw.
    runBlocking(keys->save(KeySlot::current, kOther));
    EXPECT_EQ(loaded(*keys, KeySlot::current), std::string(kOther.reveal()));

    runBlocking(keys->save(KeySlot::pending, kKey));
    EXPECT_THROW(runBlocking(keys->save(KeySlot::pending, kOther)), state::StateError);
    // Loading after the refused save shows that the first key survived, not just that an error was
    // raised.
    EXPECT_EQ(loaded(*keys, KeySlot::pending), std::string(kKey.reveal()));
  }
}

TEST(device_keys, archives_are_listed_oldest_first_and_removed_only_by_name) {
  for (const auto& backend : kBackends) {
    SCOPED_TRACE(backend.name);
    TempHome home;
    state::LocalStore store(home.path() / "store");
    auto keys = backend.make(home, store);
    runBlocking(keys->save(KeySlot::current, kKey));
    // Nothing has saved a wrapped key yet, so this archive entry has none. The second archive is
    // made after saveWrappedKey and carries "wrapped", which shows that an entry takes the wrapped
    // key of its own moment.
    runBlocking(keys->archiveCurrent());
    runBlocking(keys->saveWrappedKey("wrapped"));
    runBlocking(keys->save(KeySlot::current, kOther));
    runBlocking(keys->archiveCurrent());
    auto list = runBlocking(keys->listArchived());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key.reveal(), kKey.reveal());
    EXPECT_EQ(list[0].wrappedKey, std::nullopt);
    EXPECT_EQ(list[1].key.reveal(), kOther.reveal());
    EXPECT_EQ(list[1].wrappedKey, "wrapped");

    EXPECT_TRUE(runBlocking(keys->removeArchived(list[0].id)));
    // The same id a second time answers false instead of throwing, because the first call already
    // removed that entry.
    EXPECT_FALSE(runBlocking(keys->removeArchived(list[0].id)));
    auto left = runBlocking(keys->listArchived());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, list[1].id);
    // Neither archiving nor removing an archive empties the current slot: the key saved last still
    // loads.
    EXPECT_EQ(loaded(*keys, KeySlot::current), std::string(kOther.reveal()));
  }
}

TEST(device_keys, outside_the_host_the_keys_are_the_stores_values_of_earlier_versions) {
  TempHome home;
  state::LocalStore store(home.path() / "store");
  // Written straight into the store, not through DeviceKeys, so the test pins these two entry
  // names. If StoreDeviceKeys read other names, keys already kept under these would no longer be
  // found.
  store.set("varkesto_shard_a", kKey.reveal());
  store.set("varkesto_pending_shard_a", kOther.reveal());
  state::StoreDeviceKeys keys(store);
  EXPECT_EQ(loaded(keys, KeySlot::current), std::string(kKey.reveal()));
  EXPECT_EQ(loaded(keys, KeySlot::pending), std::string(kOther.reveal()));
  // A try block instead of EXPECT_THROW, because the message is checked too; the ADD_FAILURE line
  // is reached only if the save did not throw.
  try {
    runBlocking(keys.save(KeySlot::pending, kKey));
    ADD_FAILURE() << "a kept pending key was written over";
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(), "Failed to write local store: a pending key is already kept");
  }
  // An empty value is no key: creation may go on over it.
  store.set("varkesto_shard_a", "");
  EXPECT_FALSE(runBlocking(keys.has(KeySlot::current)));
  EXPECT_EQ(loaded(keys, KeySlot::current), std::nullopt);
}

TEST(device_keys, the_vault_keeps_the_files_and_gives_their_failure_texts) {
  TempHome home;
  VaultKeys keys;
  runBlocking(keys.save(KeySlot::current, kKey));
  runBlocking(keys.save(KeySlot::pending, kOther));
  EXPECT_TRUE(std::filesystem::exists(home.vaultFile()));
  EXPECT_TRUE(std::filesystem::exists(home.vaultDir() / "shard_a.pending.vault"));
  // Anything at the vault path counts as a kept key, so creation never replaces it.
  home.write(home.vaultFile(), "");
  EXPECT_TRUE(runBlocking(keys.has(KeySlot::current)));
  // has and load differ on an empty vault file: has answers true because the file exists, load
  // gives no key because there is nothing in it. In the local store an empty value makes both
  // answer that there is no key.
  EXPECT_EQ(loaded(keys, KeySlot::current), std::nullopt);
  try {
    runBlocking(keys.save(KeySlot::pending, kKey));
    ADD_FAILURE() << "a kept pending key was written over";
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(), "Failed to open pending keystore file: File exists (os error 17)");
  }
}

}  // namespace
}  // namespace varkesto::host
