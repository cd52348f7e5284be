// An exit kit written from the chain's facts, followed by a script that knows only the kit and a
// JSON-RPC endpoint (tests/state/exit_kit_follow.mjs): its worked example moves 1 USDG from an
// account deployed straight on the dev chain, with no wallet service and no code of ours.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chain/chain_reader.hpp"
#include "state/exit_kit.hpp"
#include "tests/chain/chain_node.hpp"
#include "tests/state/temp_dir.hpp"
#include "wallet/address.hpp"
#include "wallet/shard_key.hpp"

namespace varkesto::state {
namespace {

using platform::runBlocking;
using wallet::Uint256;

// Runs the script on `kitFile`; the two keys go in its environment, never on its command line.
std::string follow(const std::string& kitFile, const std::string& rpc, const wallet::ShardKey& a,
                   const wallet::ShardKey& c, int& status) {
  setenv("EXIT_KIT_SHARD_A", std::string(a.privateKey().reveal()).c_str(), 1);
  setenv("EXIT_KIT_SHARD_C", std::string(c.privateKey().reveal()).c_str(), 1);
  const std::string command = std::string(VARKESTO_NODE) + " " + VARKESTO_FOLLOW_SCRIPT + " '" +
                              kitFile + "' '" + rpc + "'";
  FILE* out = popen(command.c_str(), "r");
  std::string printed;
  char buffer[512];
  while (out && fgets(buffer, sizeof buffer, out)) printed += buffer;
  status = out ? pclose(out) : -1;
  unsetenv("EXIT_KIT_SHARD_A");
  unsetenv("EXIT_KIT_SHARD_C");
  return printed;
}

TEST(exit_kit_devstack, a_json_rpc_script_follows_the_worked_example) {
  chain::RpcTransport node(testing::stackChainRpc());
  chain::ChainReader reader(node);
  const auto a = wallet::ShardKey::create("device");
  const auto b = wallet::ShardKey::create("device");
  const auto c = wallet::ShardKey::create("recovery");
  const std::string account =
      testing::deployThresholdAccount(node, a.address(), b.address(), c.address());
  testing::fundEth(node, account, Uint256("1000000000000000000"));
  testing::fundUsdg(node, account, 5'000'000);
  testing::fundEth(node, a.address(), Uint256("100000000000000000"));
  const std::string recipient = wallet::addressOf(wallet::PrivateKey::generate());

  const ExitKitFacts facts{
      .walletAddress = account,
      .codeHash = runBlocking(reader.getCodeHash(account)),
      .shardA = a.address(),
      .shardB = b.address(),
      .shardC = runBlocking(reader.readShardC(account)),
      .nonce = runBlocking(reader.getNonce(std::string(wallet::kEntryPointV06), account)),
      .fees = testing::currentUserOpFees(node),
      .exampleRecipient = recipient,
  };
  EXPECT_EQ(facts.shardC, c.address());
  testing::TempDir dir;
  const std::string kitFile = (dir.path() / "exit-kit.txt").string();
  std::ofstream(kitFile) << exitKitText(facts);

  int status = 0;
  const std::string printed = follow(kitFile, testing::stackChainRpc(), a, c, status);
  ASSERT_EQ(status, 0) << printed;
  const auto sent = nlohmann::json::parse(printed);
  EXPECT_EQ(testing::waitForReceipt(node, sent["txHash"])["status"], "0x1");
  EXPECT_EQ(sent["userOpHash"], wallet::getUserOpHash(exitKitExample(facts)));
  const auto event = testing::waitForUserOp(node, sent["userOpHash"]);
  EXPECT_EQ(event["data"].get<std::string>().substr(2 + 64, 64), std::string(63, '0') + "1");
  EXPECT_EQ(runBlocking(reader.readBalanceOf(std::string(wallet::kUsdgAddress), recipient)),
            1'000'000);
  EXPECT_EQ(runBlocking(reader.readBalanceOf(std::string(wallet::kUsdgAddress), account)),
            4'000'000);

  // Followed a second time, the kit's nonce is spent: the script says so and sends nothing.
  const std::string again = follow(kitFile, testing::stackChainRpc(), a, c, status);
  EXPECT_NE(status, 0);
  EXPECT_NE(again.find("the nonce is 1 now"), std::string::npos) << again;
}

}  // namespace
}  // namespace varkesto::state
