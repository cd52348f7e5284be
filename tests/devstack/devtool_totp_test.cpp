/*
 * Runs the built devtool binary as a child process and checks the exit status and text of its totp
 * command. The expected codes come from totpCode, linked into the test, so both sides must agree
 * on the algorithm.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <string>

#include "devstack/wallet_service/totp.hpp"

namespace varkesto::devstack {
namespace {

struct ToolRun {
  int status;
  std::string output;  ///< standard output and standard error
};

// The arguments pass through the shell, so a caller must quote spaces itself. A tool that did not
// exit normally, such as one killed by a signal, gives status -1.
ToolRun devtool(const std::string& args) {
  std::string command = std::string(VARKESTO_DEVTOOL) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 256> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(devtool_totp, prints_the_current_code) {
  const char* secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // Read before the tool starts, so that its clock falls between this reading and the one taken
  // afterwards.
  const std::time_t before = std::time(nullptr);
  ToolRun run = devtool(std::string("totp ") + secret);
  ASSERT_EQ(run.status, 0) << run.output;
  // The step may turn between the two clocks.
  EXPECT_TRUE(run.output == totpCode(secret, before) + "\n" ||
              run.output == totpCode(secret, std::time(nullptr)) + "\n")
      << run.output;
}

TEST(devtool_totp, refuses_a_secret_that_is_not_base32) {
  ToolRun run = devtool("totp 'not base32!'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Invalid TOTP secret\n");
  // A missing secret is an error as well, not an empty success.
  EXPECT_EQ(devtool("totp").status, 1);
}

}  // namespace
}  // namespace varkesto::devstack
