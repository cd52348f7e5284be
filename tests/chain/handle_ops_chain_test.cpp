// Moving funds with Shard A and Shard C and no wallet service: operations signed here and sent by
// the device key itself in handleOps, on the dev stack's chain with the real EntryPoint and an
// account deployed straight through the factory. Only the chain is asked, except for the one
// /dev/fund that pays the unfunded device key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "chain/chain_reader.hpp"
#include "chain/direct_sender.hpp"
#include "platform/http.hpp"
#include "tests/chain/chain_node.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/exit_call_data.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::chain {
namespace {

using platform::runBlocking;
using ::testing::HasSubstr;
using wallet::ShardKey;
using wallet::Uint256;

const std::string kUsdg(wallet::kUsdgAddress);
const std::string kEntryPoint(wallet::kEntryPointV06);
const Uint256 kEther("1000000000000000000");
// Never contacted: a request to it would fail on this closed port.
constexpr const char* kNoService = "http://127.0.0.1:9";

/// An account of its own on chain: Shard A here, a Shard B nobody asks, Shard C in hand. It
/// holds 2 ETH and 500 USDG; the device key holds `deviceEth`.
struct ExitAccount {
  explicit ExitAccount(RpcTransport& node, Uint256 deviceEth = kEther)
      : shardA(ShardKey::create("device")),
        shardB(ShardKey::create("device")),
        shardC(ShardKey::create("recovery")),
        wallet(wallet::WalletRecord{.address = testing::deployThresholdAccount(
                                        node, shardA.address(), shardB.address(), shardC.address()),
                                    .shardA = shardA,
                                    .shardB = wallet::RemoteCosigner(shardB.address(), "", "",
                                                                     kNoService),
                                    .shardCAddress = shardC.address()},
               kNoService) {
    testing::fundEth(node, wallet.address(), kEther * 2);
    testing::fundUsdg(node, wallet.address(), 500'000'000);
    if (deviceEth != 0) testing::fundEth(node, shardA.address(), deviceEth);
  }
  ShardKey shardA, shardB, shardC;
  wallet::ThresholdWallet wallet;
};

std::string freshAddress() {
  return wallet::addressOf(wallet::PrivateKey::generate());
}

wallet::PrivateKey deviceKey(const ExitAccount& account) {
  return wallet::PrivateKey::fromHex(account.shardA.privateKey().reveal());
}

// The operation for `callData`, gas and fees chosen for handleOps, signed by A then C.
wallet::UserOperation signedOp(RpcTransport& node, const ExitAccount& account,
                               const std::string& callData) {
  ChainReader reader(node);
  runBlocking(requireShardC(reader, account.wallet.address(), account.shardC.address()));
  auto op = wallet::fillUserOpDefaults(
      {.sender = account.wallet.address(),
       .callData = callData,
       .nonce = runBlocking(reader.getNonce(kEntryPoint, account.wallet.address()))});
  op = runBlocking(withHandleOpsGas(node, kEntryPoint, std::move(op)));
  op.signature = account.wallet.signUserOpWithShardC(account.shardC, wallet::getUserOpHash(op));
  return op;
}

// Sends `op` from the device key, waits for the block and answers whether it executed.
bool sendAndWait(RpcTransport& node, const ExitAccount& account, const wallet::UserOperation& op) {
  DirectSender sender(deviceKey(account), node);
  auto signedOps = runBlocking(sender.signHandleOps(kEntryPoint, op));
  std::string kept = signedOps.hash;
  std::string hash = runBlocking(sender.broadcast(std::move(signedOps)));
  EXPECT_EQ(kept, hash) << "the hash is known before the broadcast";
  EXPECT_EQ(testing::waitForReceipt(node, hash)["status"], "0x1");
  Json event = testing::waitForUserOp(node, wallet::getUserOpHash(op));
  // UserOperationEvent data: nonce, success, actualGasCost, actualGasUsed.
  return wallet::parseQuantity("0x" + event["data"].get<std::string>().substr(2 + 64, 64)) == 1;
}

TEST(handle_ops_chain, shard_a_and_c_move_usdg_eth_and_everything) {
  RpcTransport node(testing::stackChainRpc());
  ChainReader reader(node);
  ExitAccount account(node);
  const std::string& from = account.wallet.address();

  struct Case {
    const char* name;
    std::function<std::string(const std::string& to)> callData;
    bool everything;
    Uint256 eth, usdg;  // at the recipient; for everything, all the account holds
  };
  const Case cases[] = {
      {"USDG",
       [](const std::string& to) { return wallet::encodeTransferCallData("USDG", to, 1'500'000); },
       false, 0, 1'500'000},
      {"ETH", [](const std::string& to) { return wallet::encodeTransferCallData("ETH", to, 1234); },
       false, 1234, 0},
      {"everything", nullptr, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = freshAddress();
    Uint256 eth = c.eth, usdg = c.usdg;
    wallet::UserOperation op;
    if (c.everything) {
      // All the USDG, and all the ETH but the part of the most the EntryPoint may take as
      // prefund that the account's deposit there (left by the operations before) does not cover.
      usdg = runBlocking(reader.readBalanceOf(kUsdg, from));
      const Uint256 balance = runBlocking(reader.getBalance(from));
      op = signedOp(node, account, wallet::encodeEverythingCallData(to, balance, usdg));
      const Uint256 prefund =
          (op.callGasLimit + op.verificationGasLimit + op.preVerificationGas) * op.maxFeePerGas;
      const Uint256 deposit = runBlocking(reader.readBalanceOf(kEntryPoint, from));
      ASSERT_GT(deposit, 0);
      eth = balance - (prefund > deposit ? prefund - deposit : Uint256(0));
      // The same gas fields and fees: estimated again, a moved base fee would change the
      // prefund the amount was reckoned with.
      op.callData = wallet::encodeEverythingCallData(to, eth, usdg);
      op.signature = account.wallet.signUserOpWithShardC(account.shardC, wallet::getUserOpHash(op));
    } else {
      op = signedOp(node, account, c.callData(to));
    }
    ASSERT_TRUE(sendAndWait(node, account, op));
    EXPECT_EQ(runBlocking(reader.getBalance(to)), eth);
    EXPECT_EQ(runBlocking(reader.readBalanceOf(kUsdg, to)), usdg);
  }
  EXPECT_EQ(runBlocking(reader.readBalanceOf(kUsdg, from)), 0);
  EXPECT_EQ(runBlocking(reader.getBalance(from)), 0);
  EXPECT_EQ(runBlocking(reader.getNonce(kEntryPoint, from)), 3);
}

TEST(handle_ops_chain, a_key_that_is_not_shard_c_is_refused_before_signing) {
  RpcTransport node(testing::stackChainRpc());
  ChainReader reader(node);
  ExitAccount account(node);
  const std::string& from = account.wallet.address();
  EXPECT_EQ(runBlocking(reader.readShardC(from)), account.shardC.address());

  struct Case {
    std::string key;
    bool isShardC;
  };
  const Case cases[] = {
      {account.shardC.address(), true},
      {wallet::lowerCase(account.shardC.address()), true},
      {account.shardB.address(), false},  // an owner, yet not Shard C
      {freshAddress(), false},
  };
  for (const auto& c : cases) {
    try {
      runBlocking(requireShardC(reader, from, c.key));
      EXPECT_TRUE(c.isShardC) << c.key;
    } catch (const ChainError& e) {
      EXPECT_FALSE(c.isShardC) << c.key;
      EXPECT_STREQ(e.what(), kNotShardC);
    }
  }
  EXPECT_THROW(account.wallet.signUserOpWithShardC(account.shardA, std::string(66, '0')),
               wallet::WalletError);

  // Had a wrong key signed anyway, the EntryPoint refuses the operation at the estimate and
  // nothing is broadcast.
  auto op = wallet::fillUserOpDefaults(
      {.sender = from, .callData = wallet::encodeTransferCallData("ETH", freshAddress(), 1)});
  op = runBlocking(withHandleOpsGas(node, kEntryPoint, std::move(op)));
  op.signature =
      account.wallet.signUserOpWithShardC(ShardKey::create("recovery"), wallet::getUserOpHash(op));
  DirectSender sender(deviceKey(account), node);
  try {
    runBlocking(sender.sendHandleOps(kEntryPoint, op));
    ADD_FAILURE() << "an operation signed by a stranger was sent";
  } catch (const ChainError& e) {
    EXPECT_EQ(e.kind(), ChainError::Kind::Rpc) << e.what();
  }
  EXPECT_EQ(runBlocking(reader.getNonce(kEntryPoint, from)), 0);
}

TEST(handle_ops_chain, an_unfunded_device_key_is_named_and_works_once_funded) {
  RpcTransport node(testing::stackChainRpc());
  ChainReader reader(node);
  ExitAccount account(node, 0);
  const std::string to = freshAddress();
  auto op = signedOp(node, account, wallet::encodeTransferCallData("USDG", to, 2'000'000));

  DirectSender sender(deviceKey(account), node);
  const auto before = RpcTransport::peekNextId();
  try {
    runBlocking(sender.sendHandleOps(kEntryPoint, op));
    ADD_FAILURE() << "sent from an empty device key";
  } catch (const UnfundedDeviceKey& e) {
    EXPECT_EQ(e.address(), account.shardA.address());
    EXPECT_EQ(e.heldWei(), 0);
    EXPECT_GT(e.neededWei(), 0);
    EXPECT_THAT(e.what(), HasSubstr("Send ETH to " + account.shardA.address()));
  }
  EXPECT_EQ(RpcTransport::peekNextId() - before, 2u) << "balance and estimate only";

  const nlohmann::json fund = {
      {"address", account.shardA.address()}, {"eth", "0.5"}, {"usdg", "0"}};
  auto answer =
      runBlocking(platform::fetch({.method = "POST",
                                   .url = testing::stackMember("walletService") + "/dev/fund",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = fund.dump()}));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  for (int poll = 0; poll < 400 && runBlocking(reader.getBalance(account.shardA.address())) == 0;
       ++poll)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(sendAndWait(node, account, op));
  EXPECT_EQ(runBlocking(reader.readBalanceOf(kUsdg, to)), 2'000'000);
}

}  // namespace
}  // namespace varkesto::chain
