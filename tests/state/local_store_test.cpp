/*
 * Tests a persistent key-value store and the typed helpers that read and write prices, times and a
 * flag through it. Tests that touch disk open a store inside a temporary directory, act on it,
 * then check the result through the store, through the helpers or in the raw file. Raw store
 * operations report trouble by throwing StateError, while the readers turn a failed read into
 * their defaults. Failures are provoked by a fault hook, a garbage database file or an unusable
 * directory.
 */
#include "state/local_store.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/state/temp_dir.hpp"
#include "tests/support/child_process.hpp"

namespace varkesto::state {
namespace {

using testing::runInChildren;
using testing::TempDir;

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened yields
// an empty string.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(local_store, fresh_store_gives_the_defaults) {
  TempDir dir;
  LocalStore store(dir.path());
  EXPECT_EQ(store.get(kWalletAddressKey), std::nullopt);
  EXPECT_EQ(readEthPrice(store), 2450);
  EXPECT_EQ(readEthPriceTime(store), 0);
  EXPECT_FALSE(readTotpEnrolled(store));
}

// The readers differ in strictness: the price needs the whole text to be numeric, so "12x" gives
// NaN, while the time accepts leading digits, so "17abc" gives 17. Empty text counts as unset for
// both, and only the exact text "true" means enrolled.
TEST(local_store, readers_interpret_stored_texts) {
  struct Case {
    std::string_view key, text;
    double price;  // NaN: not a number
    // nullopt means the text was present but had no leading number, which is distinct from the 0
    // given for an unset or empty time.
    std::optional<std::int64_t> time;
    bool enrolled;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {kEthPriceKey, "2450.12", 2450.12, 0, false},
      {kEthPriceKey, "abc", nan, 0, false},
      {kEthPriceKey, "12x", nan, 0, false},
      {kEthPriceKey, "", 2450, 0, false},
      {kEthPriceTimeKey, "1700000000123", 2450, 1700000000123, false},
      {kEthPriceTimeKey, "17abc", 2450, 17, false},
      {kEthPriceTimeKey, "abc", 2450, std::nullopt, false},
      {kEthPriceTimeKey, "", 2450, 0, false},
      {kTotpEnrolledKey, "true", 2450, 0, true},
      {kTotpEnrolledKey, "TRUE", 2450, 0, false},
      {kTotpEnrolledKey, "1", 2450, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::string(c.text));
    // A new directory per row keeps the other keys unset, so their readers must return defaults. A
    // shared one would carry the last price text into the time rows.
    TempDir dir;
    LocalStore store(dir.path());
    store.set(c.key, c.text);
    // NaN compares unequal even to itself, so EXPECT_EQ could not check these rows.
    if (std::isnan(c.price))
      EXPECT_TRUE(std::isnan(readEthPrice(store)));
    else
      EXPECT_EQ(readEthPrice(store), c.price);
    EXPECT_EQ(readEthPriceTime(store), c.time);
    EXPECT_EQ(readTotpEnrolled(store), c.enrolled);
  }
}

TEST(local_store, price_text_reads_back_as_the_same_number) {
  EXPECT_EQ(priceText(2450.12), "2450.12");
  EXPECT_EQ(priceText(2450), "2450");
  // This sum is a different double from 0.3, so the text needs all 17 digits to read back as the
  // same value.
  EXPECT_EQ(priceText(0.1 + 0.2), "0.30000000000000004");
  // Small and large values are written out in plain decimal, without an exponent.
  EXPECT_EQ(priceText(1e-7), "0.0000001");
  EXPECT_EQ(priceText(1e21), "1000000000000000000000");
}

TEST(local_store, stored_price_pair_reads_back_and_a_failed_write_is_ignored) {
  TempDir dir;
  LocalStore store(dir.path());
  storeEthPrice(store, 2450.12, 1700000000123);
  EXPECT_EQ(store.get(kEthPriceKey), "2450.12");
  EXPECT_EQ(readEthPrice(store), 2450.12);
  EXPECT_EQ(readEthPriceTime(store), 1700000000123);
  // Returning true makes the operation fail. Only Set matches, so reads keep working.
  store.setFaultHook(
      [](LocalStore::Operation op, std::string_view) { return op == LocalStore::Operation::Set; });
  // Must not throw, unlike a direct set, and must leave the earlier price in place.
  storeEthPrice(store, 3000, 1);
  store.setFaultHook({});
  EXPECT_EQ(readEthPrice(store), 2450.12);
}

TEST(local_store, set_get_remove_clear_and_values_survive_reopening) {
  TempDir dir;
  {
    // The inner scope destroys this store before the next one opens, so the later checks see what
    // was persisted.
    LocalStore store(dir.path());
    store.set(kApiKeyKey, "first");
    store.set(kApiKeyKey, "second");
    store.set(kWalletAddressKey, "0xAbC");
    // An empty string is a stored value: it reads back as "", not as nullopt.
    store.set(kShardBAddressKey, "");
    store.remove(kWalletAddressKey);
    // Removing a key that was never set must be harmless.
    store.remove("varkesto_never_written");
  }
  LocalStore store(dir.path());
  EXPECT_EQ(store.get(kApiKeyKey), "second");
  EXPECT_EQ(store.get(kShardBAddressKey), "");
  EXPECT_EQ(store.get(kWalletAddressKey), std::nullopt);
  store.clear();
  EXPECT_EQ(store.get(kApiKeyKey), std::nullopt);
  EXPECT_EQ(store.get(kShardBAddressKey), std::nullopt);
}

TEST(local_store, database_file_is_owner_only) {
  TempDir dir;
  // The test doesn't create this subdirectory, so the store has to.
  LocalStore store(dir.path() / "com.varkesto.desktop");
  store.set(kApiKeyKey, "secret");
  struct stat st {};
  ASSERT_EQ(stat(store.file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(local_store, seam_fails_the_chosen_operation_only) {
  struct Case {
    LocalStore::Operation op;
    std::string_view message;
  };
  const Case cases[] = {
      {LocalStore::Operation::Get, "Failed to read local store: storage refused"},
      {LocalStore::Operation::Set, "Failed to write local store: storage refused"},
      {LocalStore::Operation::Remove, "Failed to write local store: storage refused"},
      {LocalStore::Operation::Clear, "Failed to write local store: storage refused"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LocalStore store(dir.path());
    // Seeded before the hook goes in, since the Set row would refuse these writes too.
    store.set(kEthPriceKey, "3000");
    store.set(kTotpEnrolledKey, "true");
    store.setFaultHook([&](LocalStore::Operation op, std::string_view) { return op == c.op; });
    auto run = [&](LocalStore::Operation op) {
      switch (op) {
        case LocalStore::Operation::Get:
          (void)store.get(kEthPriceKey);
          break;
        case LocalStore::Operation::Set:
          store.set(kEthPriceKey, "1");
          break;
        case LocalStore::Operation::Remove:
          store.remove(kEthPriceKey);
          break;
        case LocalStore::Operation::Clear:
          store.clear();
          break;
      }
    };
    try {
      run(c.op);
      // Reached only when nothing was thrown. It records the failure without ending the test.
      ADD_FAILURE() << "no failure for operation " << static_cast<int>(c.op);
    } catch (const StateError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // A failed read gives the readers' defaults; the data itself is untouched.
    bool reads = c.op == LocalStore::Operation::Get;
    // The hook is still active here. In the Get row the reader's own get is refused, giving 2450;
    // in the other rows 3000 shows that the refused operation changed nothing.
    EXPECT_EQ(readEthPrice(store), reads ? 2450 : 3000);
    EXPECT_EQ(readTotpEnrolled(store), !reads);
  }
}

TEST(local_store, corrupt_database_fails_every_operation_and_is_left_alone) {
  TempDir dir;
  const std::string garbage(8192, 'x');
  // The temporary stream closes at the end of the statement, so the garbage is on disk before the
  // store opens it.
  std::ofstream(dir.path() / "local_store.db", std::ios::binary) << garbage;
  // Construction must succeed even with a bad file; the error surfaces on each operation.
  LocalStore store(dir.path());
  EXPECT_THROW((void)store.get(kApiKeyKey), StateError);
  EXPECT_THROW(store.set(kApiKeyKey, "v"), StateError);
  EXPECT_THROW(store.remove(kApiKeyKey), StateError);
  EXPECT_THROW(store.clear(), StateError);
  try {
    store.set(kApiKeyKey, "v");
  } catch (const StateError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to write local store: "), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
  EXPECT_EQ(readEthPrice(store), 2450);
  EXPECT_EQ(readEthPriceTime(store), 0);
  // The store must neither repair nor replace a file it can't read.
  EXPECT_EQ(contents(store.file()), garbage);
}

TEST(local_store, directory_that_is_a_file_fails_every_operation) {
  TempDir dir;
  std::ofstream(dir.path() / "taken") << "file";
  LocalStore store(dir.path() / "taken");
  EXPECT_THROW((void)store.get(kApiKeyKey), StateError);
  EXPECT_THROW(store.set(kApiKeyKey, "v"), StateError);
  EXPECT_EQ(contents(dir.path() / "taken"), "file");
}

TEST(local_store, two_processes_writing_at_once_lose_nothing) {
  TempDir dir;
  constexpr int kWrites = 150;
  EXPECT_TRUE(runInChildren(2, [&](int c) {
    // Each child opens its own store, so the two contend through the file and not through a shared
    // object.
    LocalStore store(dir.path());
    for (int i = 0; i < kWrites; ++i) {
      store.set("varkesto_p" + std::to_string(c) + "_" + std::to_string(i), std::to_string(i));
      // Both children also overwrite one common key, adding contention on the same entry.
      store.set(kEthPriceKey, std::to_string(c));
    }
  }));
  LocalStore store(dir.path());
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(store.get("varkesto_p" + std::to_string(c) + "_" + std::to_string(i)),
                std::to_string(i));
  auto last = store.get(kEthPriceKey);
  // Either child may finish last, so both values are valid, but a missing or mixed value is not.
  EXPECT_TRUE(last == "0" || last == "1");
}

// An absolute xdg value wins. A relative one such as "data" is ignored just like an empty or null
// one, and home is used instead.
TEST(local_store, data_directory_follows_the_xdg_rules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;  // empty: the password database's home + .local/share
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/com.varkesto.desktop"},
      {"data", "/home/u", "/home/u/.local/share/com.varkesto.desktop"},
      {"", "/home/u", "/home/u/.local/share/com.varkesto.desktop"},
      {nullptr, "/home/u", "/home/u/.local/share/com.varkesto.desktop"},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto path = dataDirectoryFor(c.xdg, c.home);
    if (!c.expected.empty()) {
      EXPECT_EQ(path, c.expected);
    } else {
      // The fallback home depends on the account running the test, so only the tail of the path
      // and its being absolute are checked.
      EXPECT_EQ(path.filename(), "com.varkesto.desktop");
      EXPECT_EQ(path.parent_path().filename(), "share");
      EXPECT_TRUE(path.is_absolute()) << path;
    }
  }
}

}  // namespace
}  // namespace varkesto::state
