// varkesto-devtool drive: the controller over standard input and output.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/state/temp_dir.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

// Runs the tool with `input` on standard input; gives its standard output and exit status.
std::pair<std::string, int> runDrive(const std::string& input, const std::string& dataHome) {
  // The variable puts the tool's data under the test's own directory, and the three services point
  // at loopback port 1, so no real server is asked. The quoted 'EOF' stops the shell from
  // expanding anything in the input. The closing EOF must stand on a line of its own, so a
  // non-empty `input` has to end with a newline.
  std::string command = "XDG_DATA_HOME=" + dataHome + " " VARKESTO_DEVTOOL +
                        std::string(" drive --no-vault --wallet-service http://127.0.0.1:1") +
                        " --rpc http://127.0.0.1:1 --price-service http://127.0.0.1:1" +
                        " 2>/dev/null <<'EOF'\n" + input + "EOF\n";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Reading to the end comes first, so the tool is not cut off while it still writes. pclose gives
  // a wait status, not an exit code; an end by a signal is reported as -1.
  int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(drive, snapshot_first_then_patches_until_the_input_ends) {
  TempDir home;
  auto [out, status] = runDrive(
      "{\"type\":\"set\",\"field\":\"recoverCode\",\"value\":\"12a3456\",\"seq\":4}\n"
      "not an intent\n"
      "{\"type\":\"action\",\"name\":\"openSend\"}\n",
      home.path().string());
  EXPECT_EQ(status, 0);
  std::istringstream lines(out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  auto snapshot = json::parse(line);
  EXPECT_EQ(snapshot["activeView"], "wallet");
  EXPECT_FALSE(snapshot["hasWallet"]);
  // update() replaces whole top-level keys, so a patch must carry the full new value of each key
  // it names. json::parse throws on a line that is not JSON, so the bad intent must leave no plain
  // text on standard output.
  json merged = snapshot;
  while (std::getline(lines, line)) merged.update(json::parse(line));
  // 12345 is what remains when "12a3456" is cut to six characters, "12a345", and then loses its
  // letter. Dropping the letter first would leave 123456.
  EXPECT_EQ(merged["recoverCode"], "12345");
  EXPECT_EQ(merged["inputSeq"], 4);
  EXPECT_TRUE(merged["sendOpen"]);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "com.varkesto.desktop" / "local_store.db"));
}

}  // namespace
}  // namespace varkesto::testing
