/*
 * Drives CommandRouter by command name and JSON arguments against a key vault in a TempHome, and
 * checks the ok flag, value or error text that comes back. The tables run from top to bottom on
 * one router and one home, so what a row expects depends on what earlier rows saved or deleted.
 * The current key and the pending key are covered apart, since a second save is refused only for
 * the pending one. File checks go past the router to the vault directory itself.
 */
#include "host/command_router.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/host/vault_test_env.hpp"

namespace varkesto::host {
namespace {

using nlohmann::json;

TEST(command_router, routes_the_four_commands) {
  TempHome home;
  CommandRouter router;
  const std::string key = "0x" + std::string(64, 'c');
  struct Case {
    const char* name;
    json args;
    bool ok;
    json value;
  };
  // The order of the rows matters: the vault starts empty, so has answers false and load answers
  // null with ok still true. After the save the same two calls answer true and the key. The first
  // delete answers true because it removed something, the second false, also without an error.
  const Case cases[] = {
      {"has_shard_a", json::object(), true, false},
      {"load_shard_a", json::object(), true, nullptr},
      {"save_shard_a", {{"key", key}}, true, nullptr},
      {"has_shard_a", json::object(), true, true},
      {"load_shard_a", json::object(), true, key},
      {"delete_shard_a", json::object(), true, true},
      {"delete_shard_a", json::object(), true, false},
  };
  for (const auto& c : cases) {
    const CommandResult r = router.invoke(c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.value, c.value) << c.name;
  }
}

TEST(command_router, refuses_bad_calls_before_running_them) {
  TempHome home;
  CommandRouter router;
  // This key has to be in place before the table runs: the load at the end of the test still
  // finding "0xold" shows that no refused save reached the vault.
  ASSERT_TRUE(router.invoke("save_shard_a", {{"key", "0xold"}}).ok);
  struct Case {
    const char* name;
    json args;
    std::string error;
  };
  // Command names match by exact case. Null arguments are answered like an empty object, as a
  // missing key, while a key that is present with the wrong type gets a text naming what was found
  // instead.
  const Case cases[] = {
      {"Load_Shard_A", json::object(), "Command Load_Shard_A not found"},
      {"get_secret", json::object(), "Command get_secret not found"},
      {"save_shard_a", json::object(), "command save_shard_a missing required key key"},
      {"save_shard_a", nullptr, "command save_shard_a missing required key key"},
      {"save_shard_a",
       {{"key", 5}},
       "invalid args `key` for command `save_shard_a`: invalid type: integer `5`, expected a "
       "string"},
      {"save_shard_a",
       {{"key", nullptr}},
       "invalid args `key` for command `save_shard_a`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const CommandResult r = router.invoke(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(router.invoke("load_shard_a", json::object()).value, "0xold") << "vault untouched";
}

TEST(command_router, command_failures_come_back_as_text) {
  TempHome home;
  // With a plain file at the directory's path, nothing below it can be opened, which Linux reports
  // as error 20 (ENOTDIR).
  home.write(home.vaultDir(), "a file where the directory belongs");
  const CommandResult r = CommandRouter().invoke("save_shard_a", {{"key", "0x1"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Failed to open keystore file: Not a directory (os error 20)");
}

}  // namespace
}  // namespace varkesto::host

namespace varkesto::host {
namespace {

TEST(command_router, pending_slot_commands_keep_one_key_and_never_write_over_it) {
  TempHome home;
  CommandRouter router;
  const std::string key = "0x" + std::string(64, 'c'), other = "0x" + std::string(64, 'd');
  struct Case {
    const char* name;
    json args;
    bool ok;
    json value;
    const char* error;
  };
  // The save of the second key fails with error 17 (EEXIST), and the load after it must still give
  // the first key, so a refused save leaves the slot as it was.
  const Case cases[] = {
      {"load_pending_shard_a", json::object(), true, nullptr, ""},
      {"save_pending_shard_a", json::object(), false, nullptr,
       "command save_pending_shard_a missing required key key"},
      {"save_pending_shard_a", {{"key", key}}, true, nullptr, ""},
      {"save_pending_shard_a",
       {{"key", other}},
       false,
       nullptr,
       "Failed to open pending keystore file: File exists (os error 17)"},
      {"load_pending_shard_a", json::object(), true, key, ""},
      {"has_shard_a", json::object(), true, false, ""},  // the vault itself is untouched
      {"delete_pending_shard_a", json::object(), true, true, ""},
      {"delete_pending_shard_a", json::object(), true, false, ""},
      {"load_pending_shard_a", json::object(), true, nullptr, ""},
  };
  for (const auto& c : cases) {
    const CommandResult r = router.invoke(c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(command_router, pending_slot_is_owner_only) {
  TempHome home;
  CommandRouter router;
  ASSERT_TRUE(router.invoke("save_pending_shard_a", {{"key", "0x" + std::string(64, 'e')}}).ok);
  struct stat st {};
  ASSERT_EQ(::stat((home.vaultDir() / "shard_a.pending.vault").c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600, read and write
  // for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace varkesto::host
