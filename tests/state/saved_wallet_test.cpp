/*
 * Checks that a wallet's address, two shard addresses and API key keep their stored names in a
 * LocalStore. The kStored table serves both directions: its rows are written raw and read through
 * readSavedWallet, then the result goes through saveWallet into a second store and is compared
 * with the same rows. A fault hook then makes a store refuse, to pin the error texts.
 */
#include "state/saved_wallet.hpp"

#include <gtest/gtest.h>

#include "tests/state/temp_dir.hpp"

namespace varkesto::state {
namespace {

using testing::TempDir;

// The stored names of every earlier version: a data directory they wrote must still load.
const std::pair<const char*, const char*> kStored[] = {
    {"varkesto_wallet_address", "0x1111111111111111111111111111111111111111"},
    {"varkesto_shard_b_address", "0x2222222222222222222222222222222222222222"},
    {"varkesto_shard_c_address", "0x4444444444444444444444444444444444444444"},
    {"varkesto_api_key", "api-key-1"},
};

TEST(saved_wallet, reads_what_earlier_versions_stored_and_saves_it_the_same_way) {
  TempDir dir;
  LocalStore store(dir.path());
  for (const auto& [key, value] : kStored) store.set(key, value);
  auto saved = readSavedWallet(store, nullptr);
  ASSERT_TRUE(saved);
  // These checks index kStored by position, so its rows must keep their order.
  EXPECT_EQ(saved->address, kStored[0].second);
  EXPECT_EQ(saved->shardBAddress, kStored[1].second);
  EXPECT_EQ(saved->shardCAddress, kStored[2].second);
  EXPECT_EQ(saved->apiKey, kStored[3].second);

  // A second directory, so that the rows found below can come from saveWallet alone and not from
  // the raw writes above.
  TempDir again;
  LocalStore fresh(again.path());
  saveWallet(fresh, *saved, nullptr);
  for (const auto& [key, value] : kStored) EXPECT_EQ(fresh.get(key), value) << key;
}

TEST(saved_wallet, a_missing_or_empty_value_is_no_wallet) {
  // Four rows in two states give eight cases; the other three rows stay intact, so a single bad
  // value must be enough for nullopt.
  for (const auto& [missing, unused] : kStored) {
    for (bool empty : {false, true}) {
      SCOPED_TRACE(std::string(missing) + (empty ? " empty" : " absent"));
      TempDir dir;
      LocalStore store(dir.path());
      for (const auto& [key, value] : kStored) store.set(key, value);
      if (empty)
        store.set(missing, "");
      else
        store.remove(missing);
      EXPECT_EQ(readSavedWallet(store, nullptr), std::nullopt);
    }
  }
}

TEST(saved_wallet, store_failures_carry_the_stores_texts) {
  TempDir dir;
  LocalStore store(dir.path());
  store.setFaultHook([](LocalStore::Operation, std::string_view) { return true; });
  try {
    (void)readSavedWallet(store, nullptr);
    // Without this, a call that does not throw would leave the try block quietly and the test
    // would pass.
    ADD_FAILURE() << "an unreadable store gave an answer";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Failed to read local store: storage refused");
  }
  try {
    saveWallet(store,
               {.address = "0x1", .shardBAddress = "0x2", .shardCAddress = "0x3", .apiKey = "k"},
               nullptr);
    ADD_FAILURE() << "an unwritable store took the wallet";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Failed to write local store: storage refused");
  }
}

}  // namespace
}  // namespace varkesto::state
