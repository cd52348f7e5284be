// The chain's devtool subcommands, run as the built tool: sign-tx, and rpc against the chain.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chain/transaction.hpp"
#include "tests/chain/chain_node.hpp"

namespace varkesto::chain {
namespace {

using ::testing::StartsWith;

// The outcome of one tool run. A status of -1 means the process could not be started at all, which
// no case expects, so a missing binary fails on the status check.
struct ToolRun {
  int status;
  std::string out, err;
};

// Takes the arguments by value because argv holds raw pointers into these strings. They must stay
// alive and unmodified until the spawn returns.
ToolRun devtool(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(VARKESTO_DEVTOOL)};
  for (auto& a : args) argv.push_back(a.data());
  // g_spawn_sync finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint wait = 0;
  // With G_SPAWN_DEFAULT the PATH is not searched, so VARKESTO_DEVTOOL has to be a path to the
  // binary. The call blocks until the child exits and hands over two allocated buffers.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &wait, nullptr))
    return {-1, "", ""};
  // The wait status is not the exit code itself, so a failed check is decoded with WEXITSTATUS.
  // Building r copies both buffers into strings, which has to happen before they are freed.
  ToolRun r{g_spawn_check_wait_status(wait, nullptr) ? 0 : WEXITSTATUS(wait), out, err};
  g_free(out);
  g_free(err);
  return r;
}

TEST(devtool_chain, signs_transactions_and_sends_requests) {
  const std::string key = "0x4646464646464646464646464646464646464646464646464646464646464646";
  const std::string to = "0x3535353535353535353535353535353535353535";
  Transaction eip1559{.chainId = 4663,
                      .nonce = 2,
                      .gasLimit = 21000,
                      .maxFeePerGas = 1200,
                      .maxPriorityFeePerGas = 7,
                      .to = to,
                      .value = 5,
                      .data = {0xab}};
  // Signed in-process from the same values the JSON case below spells in hex: 4663 is 0x1237,
  // 21000 is 0x5208 and 1200 is 0x4b0.
  const std::string signed1559 =
      wallet::bytesToHex(signTransaction(eip1559, wallet::PrivateKey::fromHex(key)));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // stdout without its newline, or the start of stderr
  };
  const Case cases[] = {
      // The example of EIP-155.
      {{"sign-tx", key,
        R"({"chainId":"0x1","nonce":"0x9","gas":"0x5208","gasPrice":"0x4a817c800","to":")" + to +
            R"(","value":"0xde0b6b3a7640000","data":"0x"})"},
       0,
       "0xf86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025"
       "a028ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb7"
       "03304b3800ccf555c9f3dc64214b297fb1966a3b6d83"},
      {{"sign-tx", key,
        R"({"chainId":"0x1237","nonce":"0x2","gas":"0x5208","maxFeePerGas":"0x4b0",)"
        R"("maxPriorityFeePerGas":"0x7","to":")" +
            to + R"(","value":"0x5","data":"0xab"})"},
       0,
       signed1559},
      {{"sign-tx", key, R"({"chainId":"0x1"})"}, 1, "TX_JSON needs \"nonce\" as a string"},
      {{"sign-tx", key, "{"}, 1, "Invalid TX_JSON: {"},
      {{"rpc", testing::stackChainRpc(), "eth_chainId"}, 0, "0x1237"},
      {{"rpc", testing::stackChainRpc(), "eth_getBalance",
        R"(["0x0000000000000000000000000000000000000000","latest"])"},
       0,
       "0x"},
      {{"rpc", testing::stackChainRpc(), "eth_noSuchMethod", "[]"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    ToolRun r = devtool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      // A prefix is enough for eth_getBalance, whose amount depends on the chain's state; sign-tx
      // output is compared in full below.
      EXPECT_THAT(r.out, StartsWith(c.out));
      EXPECT_EQ(r.out.back(), '\n');
      if (c.args[0] == "sign-tx") {
        EXPECT_EQ(r.out, c.out + "\n");
      }
    } else {
      // An empty expected text matches whatever stderr holds, so the unknown method is checked by
      // its status and empty stdout alone.
      EXPECT_THAT(r.err, StartsWith(c.out));
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace varkesto::chain
