/*
 * Tests how VaultStore keeps a key on disk: where its directory lies, which modes and errors
 * result, what is archived and what survives a kill. A TempHome comes first in each test and moves
 * the data home, so separate VaultStore objects, even one in a child process, work on the same
 * files. The key is in shard_a, its wrapped companion in vault.key, and archives are stamped
 * copies beside them. The last two tests kill a writing child at random moments and then read the
 * files back.
 */
#include "host/vault_store.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include "host/vault_keys.hpp"
#include "platform/data_home.hpp"
#include "platform/task.hpp"
#include "state/lock_migration.hpp"
#include "state/saved_wallet.hpp"
#include "tests/host/vault_test_env.hpp"
#include "tests/support/child_process.hpp"

namespace varkesto::host {
namespace {

// 0x and 64 digits make 66 characters, the file size checked below. The two keys differ in every
// digit, so a file mixed from both would equal neither.
const std::string kKey = "0x" + std::string(64, 'a');
const std::string kOtherKey = "0x" + std::string(64, 'b');

// Turns a VaultError into its text, so a test can compare the whole message. A call that throws
// nothing gives "no error", which fails such a comparison; other exception types pass through to
// the test.
std::string errorOf(auto&& call) {
  try {
    call();
  } catch (const VaultError& e) {
    return e.what();
  }
  return "no error";
}

// The mask drops the file type bits. For a path that cannot be examined the zeroed struct gives 0,
// which equals no mode the tests expect.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(vault_store, data_home_follows_xdg_rules) {
  TempHome home;
  EXPECT_EQ(platform::dataHome(), home.path() / ".local/share");
  setenv("XDG_DATA_HOME", "/opt/data", 1);
  // An absolute value is used as it stands, without .local/share added.
  EXPECT_EQ(platform::dataHome(), "/opt/data");
  setenv("XDG_DATA_HOME", "data", 1);  // relative: ignored
  EXPECT_EQ(platform::dataHome(), home.path() / ".local/share");
  setenv("HOME", "", 1);  // empty: the password database's home
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(platform::dataHome(),
            std::filesystem::path(getpwuid(getuid())->pw_dir) / ".local/share");
}

TEST(vault_store, fresh_account_loads_nothing_and_creates_the_directory) {
  TempHome home;
  VaultStore vault;
  EXPECT_FALSE(vault.hasShardA());
  // An absent vault is an ordinary empty result and not an error, so a first start needs no
  // special handling.
  EXPECT_EQ(vault.loadShardA(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(home.vaultDir()));
}

TEST(vault_store, save_then_load_gives_the_key_in_a_0600_file) {
  TempHome home;
  VaultStore vault;
  vault.saveShardA(kKey);
  EXPECT_EQ(vault.loadShardA(), kKey);
  EXPECT_EQ(std::filesystem::file_size(home.vaultFile()), 66u);
  EXPECT_EQ(modeOf(home.vaultFile()), 0600u);
  EXPECT_TRUE(vault.hasShardA());
  vault.saveShardA(kOtherKey);
  EXPECT_EQ(vault.loadShardA(), kOtherKey);
  // The empty braces are the default-constructed end iterator, so the distance is the number of
  // directory entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.vaultDir()), {}), 1)
      << "no temporary file is left behind";
}

TEST(vault_store, load_trims_white_space) {
  struct Case {
    std::string content;
    std::optional<std::string> loaded;
  };
  const Case cases[] = {
      {kKey + "\n", kKey},          {"   " + kKey, kKey},
      {"\t" + kKey + "\r\n", kKey}, {"\u00a0\u3000" + kKey + "\u2028", kKey},
      {"", std::nullopt},           {" \n\t ", std::nullopt},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.write(home.vaultFile(), c.content);
    // True for the blank files as well: hasShardA asks only whether the file is there, so true
    // does not promise that a load gives a key.
    EXPECT_TRUE(VaultStore().hasShardA());
    EXPECT_EQ(VaultStore().loadShardA(), c.loaded) << c.content;
  }
}

TEST(vault_store, delete_twice) {
  TempHome home;
  VaultStore vault;
  vault.saveShardA(kKey);
  EXPECT_TRUE(vault.deleteShardA());
  // Nothing left to remove is reported as false, not thrown.
  EXPECT_FALSE(vault.deleteShardA());
  EXPECT_FALSE(vault.hasShardA());
}

TEST(vault_store, overwrite_keeps_an_existing_mode) {
  TempHome home;
  home.write(home.vaultFile(), kKey);
  ::chmod(home.vaultFile().c_str(), 0644);
  VaultStore().saveShardA(kOtherKey);
  EXPECT_EQ(VaultStore().loadShardA(), kOtherKey);
  // The mode 0600 belongs to a newly made file; saving over an existing one has to carry its mode
  // along, here 0644.
  EXPECT_EQ(modeOf(home.vaultFile()), 0644u);
}

TEST(vault_store, vault_directory_path_is_a_regular_file) {
  TempHome home;
  // A file in the directory's place counts as "no vault" for asking, loading and deleting. Only
  // the save, which would otherwise lose the key without a word, throws.
  home.write(home.vaultDir(), "not a directory");
  VaultStore vault;
  EXPECT_FALSE(vault.hasShardA());
  EXPECT_EQ(vault.loadShardA(), std::nullopt);
  EXPECT_FALSE(vault.deleteShardA());
  EXPECT_EQ(errorOf([&] { vault.saveShardA(kKey); }),
            "Failed to open keystore file: Not a directory (os error 20)");
}

TEST(vault_store, read_and_remove_failures_carry_the_os_error) {
  TempHome home;
  // A directory at the vault file's own path makes reading, saving and removing fail without
  // relying on permissions, which root bypasses. It exists, so hasShardA is still true.
  std::filesystem::create_directories(home.vaultFile());
  VaultStore vault;
  EXPECT_TRUE(vault.hasShardA());
  EXPECT_EQ(errorOf([&] { vault.loadShardA(); }),
            "Failed to read keystore file: Is a directory (os error 21)");
  EXPECT_EQ(errorOf([&] { vault.saveShardA(kKey); }),
            "Failed to open keystore file: Is a directory (os error 21)");
  EXPECT_EQ(errorOf([&] { vault.deleteShardA(); }),
            "Failed to remove keystore file: Is a directory (os error 21)");
}

TEST(vault_store, invalid_utf8_is_a_read_failure) {
  TempHome home;
  // The bytes ff and fe never occur in UTF-8. Reading them succeeds and only the check of the text
  // fails, which is why the message carries no OS error number.
  home.write(home.vaultFile(), "0x\xff\xfe");
  EXPECT_EQ(errorOf([] { VaultStore().loadShardA(); }),
            "Failed to read keystore file: stream did not contain valid UTF-8");
}

TEST(vault_store, directory_that_cannot_be_created) {
  TempHome home;
  home.write(home.path() / "file", "x");
  // The data home now lies below a regular file, so no directory can be made there. Even a load
  // throws, because it needs the storage directory first.
  setenv("XDG_DATA_HOME", (home.path() / "file/data").c_str(), 1);
  EXPECT_EQ(errorOf([] { VaultStore().loadShardA(); }),
            "Failed to create storage directory: Not a directory (os error 20)");
}

TEST(vault_store, the_wrapped_key_is_replaced_whole_in_a_0600_file) {
  TempHome home;
  VaultStore vault;
  EXPECT_EQ(vault.loadVaultKey(), std::nullopt);
  vault.saveVaultKey("wrapped-1");
  vault.saveVaultKey("wrapped-2");
  EXPECT_EQ(vault.loadVaultKey(), "wrapped-2");
  EXPECT_EQ(modeOf(home.vaultDir() / "vault.key"), 0600u);
  EXPECT_FALSE(vault.hasShardA()) << "the vault itself is untouched";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.vaultDir()), {}), 1);
  ::chmod(home.vaultDir().c_str(), 0500);
  // Mode 0500 forbids new entries in the directory, while vault.key itself stays writable. That
  // the save fails shows that it writes a new file and does not touch the old one, so wrapped-2 is
  // still whole. Mode 0700 is put back afterwards so that the directory can be emptied.
  if (::geteuid() != 0) {  // root writes anyway
    EXPECT_EQ(errorOf([&] { vault.saveVaultKey("wrapped-3"); }),
              "Failed to open vault key file: Permission denied (os error 13)");
    EXPECT_EQ(vault.loadVaultKey(), "wrapped-2");
  }
  ::chmod(home.vaultDir().c_str(), 0700);
}

TEST(vault_store, an_archived_vault_outlives_the_saves_that_replace_it) {
  TempHome home;
  VaultStore vault;
  EXPECT_FALSE(vault.archiveShardA()) << "no vault: nothing to keep";
  vault.saveShardA(kKey);
  vault.saveVaultKey("wrapped-old");
  EXPECT_TRUE(vault.archiveShardA());
  // Both archives hold the same contents, and the counts of 2 at the end depend on each getting a
  // name of its own.
  EXPECT_TRUE(vault.archiveShardA()) << "a second archive never writes over the first";
  vault.saveShardA(kOtherKey);
  vault.saveVaultKey("wrapped-new");
  // Removes the current key only; the archived copies must still be there for the loop below.
  EXPECT_TRUE(vault.deleteShardA());
  int keys = 0, wrapped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.vaultDir())) {
    const std::string name = entry.path().filename();
    std::ifstream in(entry.path());
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    // Matches the start of the name only, since the stamp that follows differs from archive to
    // archive.
    if (name.rfind("shard_a.archived-", 0) == 0) {
      EXPECT_EQ(content, kKey) << name;
      EXPECT_EQ(modeOf(entry.path()), 0600u);
      ++keys;
    } else if (name.rfind("vault.key.archived-", 0) == 0) {
      EXPECT_EQ(content, "wrapped-old") << name;
      ++wrapped;
    }
  }
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(wrapped, 2);
}

// The archives are listed oldest first with their wrapped keys, and one goes only by its own
// name: an id that is not an archive's stamp reaches no file.
TEST(vault_store, archives_are_listed_and_removed_one_by_one) {
  TempHome home;
  VaultStore vault;
  EXPECT_TRUE(vault.listArchived().empty());
  vault.saveShardA(kKey);
  vault.saveVaultKey("wrapped-old");
  ASSERT_TRUE(vault.archiveShardA());
  vault.saveShardA(kOtherKey);
  vault.saveVaultKey("wrapped-new");
  ASSERT_TRUE(vault.archiveShardA());
  auto list = vault.listArchived();
  ASSERT_EQ(list.size(), 2u);
  // Each archive pairs a key with the wrapped key that was current when it was made; mixing the
  // pairs would leave a sealed key that its wrapped key cannot open.
  EXPECT_EQ(list[0].key, kKey);
  EXPECT_EQ(list[0].wrappedKey, "wrapped-old");
  EXPECT_EQ(list[1].key, kOtherKey);
  EXPECT_EQ(list[1].wrappedKey, "wrapped-new");

  // The id becomes part of a file name, so its form is checked before any file is touched:
  // "../shard_a" would otherwise point away from the archives. Malformed ids throw, and the error
  // is the same for all of them.
  for (const char* id : {"", "../shard_a", "1-2-3", "12a", "-1", "1/../../x"}) {
    try {
      vault.deleteArchived(id);
      ADD_FAILURE() << id;
    } catch (const VaultError& e) {
      EXPECT_STREQ(e.what(), "Failed to remove keystore file: not an archive name") << id;
    }
  }
  // Well formed, but no archive bears this stamp: the answer is false, not an error.
  EXPECT_FALSE(vault.deleteArchived("1"));
  EXPECT_TRUE(vault.deleteArchived(list[0].id));
  EXPECT_FALSE(vault.deleteArchived(list[0].id));
  list = vault.listArchived();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].key, kOtherKey);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.vaultDir()))
    files += entry.path().filename().string().find("archived") != std::string::npos;
  // Two archives made four files, a key and a wrapped key each. Removing one must take both of its
  // files; were its wrapped key forgotten, three would remain.
  EXPECT_EQ(files, 2) << "the other archive and its wrapped key";
  EXPECT_EQ(vault.loadShardA(), kOtherKey) << "the current key is its own file";
}

// A save killed at any point leaves the old key or the new key, never a torn or empty vault.
TEST(vault_store, killed_save_leaves_old_or_new_key) {
  TempHome home;
  VaultStore().saveShardA(kKey);
  std::mt19937 random(std::random_device{}());
  // In microseconds, so the kill lands up to 3 ms after the start, at a different point of a save
  // from round to round.
  std::uniform_int_distribution<int> delay(0, 3000);
  for (int round = 0; round < 150; ++round) {
    const pid_t child = testing::startChild([] {
      // Saves without end, kOtherKey first and then in turn, so the child can stop only by the
      // signal; exitedCleanly must therefore be false.
      for (int i = 0;; ++i) VaultStore().saveShardA(i % 2 ? kKey : kOtherKey);
    });
    usleep(static_cast<useconds_t>(delay(random)));
    kill(child, SIGKILL);
    EXPECT_FALSE(testing::exitedCleanly(child));
    const auto loaded = VaultStore().loadShardA();
    ASSERT_TRUE(loaded == kKey || loaded == kOtherKey) << "round " << round;
  }
  // A killed save can leave its temporary file with key material in it. Deleting the vault has to
  // remove those files as well, or the directory would not be empty.
  EXPECT_TRUE(VaultStore().deleteShardA());
  EXPECT_TRUE(std::filesystem::is_empty(home.vaultDir())) << "leftover copies of the key removed";
}

// The move of a clear vault and api key to sealed ones, killed at any point: with the password,
// the same key and api key are always there, clear or sealed, never neither.
TEST(vault_store, killed_migration_leaves_the_clear_or_the_sealed_secrets) {
  TempHome home;
  const std::string password = "migration password";
  const std::string apiKey = "api-key-clear";
  auto dataKey = wallet::DataKey::generate();
  // The lowest cost, because a round that finds a wrapped key derives from the password again, up
  // to 101 times in all.
  const std::string wrapped = wallet::wrapDataKey(dataKey, password, wallet::minimumKdfCost());
  std::mt19937 random(std::random_device{}());
  // Up to 20 ms: the move's fsyncs take a few milliseconds; the last round is never killed.
  std::uniform_int_distribution<int> delay(0, 20000);
  int sealedRounds = 0;
  // Rounds 0 to 99 are killed and round 100 runs to its end, so at least one round must show the
  // finished move.
  for (int round = 0; round <= 100; ++round) {
    // The state an earlier version left.
    std::filesystem::remove(home.vaultDir() / "vault.key");
    // Puts the clear key back over whatever the last round left. vault.key has to be gone as well,
    // or a move killed early would be judged by the previous round's wrapped key.
    VaultStore().saveShardA(kKey);
    state::LocalStore(home.vaultDir()).set(state::kApiKeyKey, apiKey);

    const pid_t child = testing::startChild([&] {
      VaultKeys keys;
      state::LocalStore store(home.vaultDir());
      platform::runBlocking(state::sealVault(keys, store, dataKey, wrapped));
    });
    if (round < 100) {
      usleep(static_cast<useconds_t>(delay(random)));
      // A quick move may have ended before the signal, so how the child exited is ignored in these
      // rounds.
      kill(child, SIGKILL);
      (void)testing::exitedCleanly(child);
    } else {
      EXPECT_TRUE(testing::exitedCleanly(child)) << "the move ran to its end";
    }

    // Read afresh from the files, so only what the child had written to disk counts.
    state::LocalStore store(home.vaultDir());
    auto vaultKey = VaultStore().loadVaultKey();
    auto shardA = VaultStore().loadShardA();
    auto api = store.get(state::kApiKeyKey);
    ASSERT_TRUE(shardA && api) << "round " << round;
    // Without vault.key nothing may be sealed yet, as sealed text could not be opened. This fixes
    // the order of the move: the wrapped key is stored first, and only then is either secret
    // replaced.
    if (!vaultKey) {
      EXPECT_EQ(*shardA, kKey) << "round " << round;
      EXPECT_EQ(*api, apiKey) << "round " << round;
      continue;
    }
    auto opened = wallet::unwrapDataKey(*vaultKey, password);
    ASSERT_TRUE(opened) << "round " << round;
    // With the wrapped key in place a kill may fall between the two secrets, so one can be sealed
    // while the other is still clear; this gives the plain text of either form. The text is copied
    // within the expression because the opened secret is a temporary.
    const auto clear = [&](const std::string& text, std::string_view slot) {
      return wallet::isSealedText(text)
                 ? std::string(wallet::openSecret(*opened, slot, text).reveal())
                 : text;
    };
    EXPECT_EQ(clear(*shardA, "shard_a"), kKey) << "round " << round;
    EXPECT_EQ(clear(*api, "api_key"), apiKey) << "round " << round;
    sealedRounds += wallet::isSealedText(*api);
  }
  // Clear secrets pass the checks above too, so without this count a move that never sealed
  // anything would go unnoticed.
  EXPECT_GT(sealedRounds, 0) << "the last move ran to the end";
}

}  // namespace
}  // namespace varkesto::host
