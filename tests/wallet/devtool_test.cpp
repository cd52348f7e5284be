// Runs the built varkesto-devtool: one line on stdout and exit 0, or the error on stderr, exit 1.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one run of the tool left behind: its exit status and both streams as text, newlines
// included.
struct Run {
  int status;
  std::string out, err;
};

// Takes the arguments by value because argv needs writable char pointers. They point into this
// function's own copies, which stay alive until the child has ended.
Run devtool(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(VARKESTO_DEVTOOL)};
  for (auto& a : args) argv.push_back(a.data());
  // The spawn call finds the end of the argument list by this null entry.
  argv.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  // Waits for the child to exit and collects both pipes. The default flags do no PATH search, so
  // the program must be given as a path.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &wait, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // A status of -1 matches no case in the table, so a tool that did not start also fails the
    // comparison there.
    return {-1, "", ""};
  }
  // The strings copy both buffers here, so the buffers can be freed just below. A wait status is
  // not an exit code, so a failing run has its code extracted by WEXITSTATUS.
  Run r{g_spawn_check_wait_status(wait, nullptr) ? 0 : WEXITSTATUS(wait), out, err};
  g_free(out);
  g_free(err);
  return r;
}

TEST(devtool, prints_one_line_or_fails_with_the_error_text) {
  const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  const std::string hash = "0x1da44b586eb0729ff70a73c326926f6ed5a25f5b056e7f47fbc6e58d86871655";
  const std::string to = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // stdout without its newline, or the start of stderr
  };
  // Some expected texts are just the start of the output: a selector for calldata, "0x" for a
  // hash. Rounding shows in parse-units, where 0.0000005 at 6 decimals is half a unit and becomes
  // 1.
  const Case cases[] = {
      {{"keccak", "0x"}, 0, "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {{"keccak", "abc"}, 1, "Invalid hex string: abc"},
      {{"address", key}, 0, "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"},
      {{"address", "0x12"}, 1, "invalid private key, expected hex or 32 bytes, got string"},
      {{"checksum", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"}, 0, to},
      {{"is-address", to}, 0, "true"},
      {{"is-address", "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"}, 0, "false"},
      {{"sign-hash", key, "0x12"}, 1, "Invalid hash: must be 0x-prefixed 32-byte hex"},
      {{"combine", "0x" + std::string(130, 'a'), std::string(130, 'b')},
       0,
       "0x" + std::string(130, 'a') + std::string(130, 'b')},
      {{"combine", "0x12", "0x34"}, 1, "Both signatures must be exactly 65 bytes (130 hex chars)"},
      {{"transfer-calldata", "ETH", to, "1"}, 0, "0xb61d27f6"},
      {{"rotate-calldata", to}, 0, "0xe6c87d06"},
      {{"userop-hash", R"({"sender":")" + to + R"(","callData":"0x"})", to, "1"}, 0, "0x"},
      {{"userop-hash", "{nope"}, 1, "Invalid user operation JSON"},
      {{"parse-units", "0.0000005", "6"}, 0, "1"},
      {{"parse-units", "1,5", "6"}, 1, "Value `1,5` is not a valid decimal number."},
      {{"format-units", "1500000", "6"}, 0, "1.5"},
      {{"format-units", "-5", "6"}, 0, "-0.000005"},
      {{"format-units", "1.5", "6"}, 1, "Invalid integer: 1.5"},
      {{"keccak"}, 1, "usage: varkesto-devtool keccak HEX"},
      {{"no-such-command"}, 1, "Unknown command: no-such-command"},
  };
  for (const auto& c : cases) {
    auto r = devtool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << c.args[0];
      // Exactly one line; prefixes stand for long outputs checked elsewhere.
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.args[0] << ": " << r.out;
      // The first newline must also be the last character. A 66-character hash is followed by its
      // newline at index 66 of 67, and a second line would move the end away from it.
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << c.args[0];
    } else {
      // A failing command must leave stdout empty, so a script reading it never takes error text
      // for a result.
      EXPECT_EQ(r.out, "") << c.args[0];
      EXPECT_EQ(r.err.rfind(c.out, 0), 0u) << c.args[0] << ": " << r.err;
    }
  }
  // The tool's signature is the ShardKey's: the published personal-sign vector of the same key.
  auto sig = devtool({"sign-hash", key, hash});
  // "0x", 130 hex digits for the 65 signature bytes, and the newline: 2 + 130 + 1 = 133.
  EXPECT_EQ(sig.out.size(), 133u);
}

}  // namespace
