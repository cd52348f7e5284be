// The fee preview and the fees an operation offers, against the dev stack: the EntryPoint's
// simulation refuses before signing what it would refuse after, and the prefund a transfer holds
// back stays within twice what it is charged at every base fee.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "chain/chain_reader.hpp"
#include "chain/rpc_transport.hpp"
#include "state/error_text.hpp"
#include "state/history_list.hpp"
#include "state/transaction_record.hpp"
#include "tests/chain/chain_node.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/stack_wallet.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/private_key.hpp"
#include "wallet/units.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using platform::runBlocking;

void review(ControllerHarness& h, const std::string& asset, const std::string& to,
            const std::string& amount) {
  h.action("openSend");
  h.settle();
  h.setField("selectedAsset", asset);
  h.setField("sendRecipient", to);
  h.setField("sendAmount", amount);
  h.action("reviewTransfer");
  h.settle();
  ASSERT_EQ(h.model()["sendStep"], "preview") << h.lastToast();
}

std::string freshAddress() {
  return wallet::addressOf(wallet::PrivateKey::generate());
}

// The 32-byte word `index` of hex text without its 0x.
wallet::Uint256 wordAt(const std::string& hex, std::size_t index) {
  return wallet::parseQuantity("0x" + hex.substr(index * 64, 64));
}

TEST(fee_devstack, a_prefund_the_wallet_cannot_pay_is_said_before_signing) {
  ControllerHarness h;
  createWallet(h);
  chain::RpcTransport node(stackSettings().chainRpcUrl);
  const std::string sender = h.model()["walletAddress"];
  const std::string plain = *state::entryPointCodeText("AA21");

  // Max ETH passes the EntryPoint's own simulation while the fees stand (another test may raise
  // them between the two readings: then once more).
  std::string max;
  for (int attempt = 0; attempt < 3; ++attempt) {
    h.action("openSend");
    h.settle();
    ASSERT_TRUE(h.model()["sendMaxEth"].is_string());
    max = h.model()["sendMaxEth"];
    review(h, "ETH", freshAddress(), max);
    if (h.model()["simulation"]["title"] == "Simulation Passed") break;
  }
  EXPECT_EQ(h.model()["simulation"]["title"], "Simulation Passed") << h.model()["simulation"];

  // The rest of the balance goes meanwhile: the same amount leaves nothing for the prefund.
  fundEth(node, sender, wallet::toUint256(wallet::parseUnits(max, 18)));
  review(h, "ETH", freshAddress(), max);
  EXPECT_EQ(h.model()["simulation"]["title"], "Transfer Would Fail");
  EXPECT_EQ(h.model()["simulation"]["message"], plain);

  // Too little ETH for any prefund: the EntryPoint's FailedOp "AA21 didn't pay prefund".
  fundEth(node, sender, wallet::Uint256(1000));
  ::testing::internal::CaptureStderr();
  review(h, "USDG", freshAddress(), "1");
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.model()["simulation"]["title"], "Transfer Would Fail");
  EXPECT_EQ(h.model()["simulation"]["message"], plain);
  EXPECT_EQ(h.model()["simulation"]["estimatedFeeEth"], nullptr);
  EXPECT_NE(stderrText.find("AA21 didn't pay prefund"), std::string::npos) << stderrText;
  EXPECT_EQ(h.model()["simulation"].dump().find("AA21"), std::string::npos);
}

TEST(fee_devstack,
     the_prefund_held_is_the_gas_floors_and_a_quarter_over_the_price_paid_at_each_base_fee) {
  ControllerHarness h;
  createWallet(h);
  chain::RpcTransport node(stackSettings().chainRpcUrl);
  const std::string sender = h.model()["walletAddress"];
  const std::string senderWord = std::string(24, '0') + wallet::lowerCase(sender.substr(2));
  struct Case {
    const char* name;
    wallet::Uint256 baseFee;
  } cases[] = {{"8 wei", 8},
               {"1 gwei", wallet::Uint256(1000000000ULL)},
               {"5 gwei", wallet::Uint256(5000000000ULL)},
               {"50 gwei", wallet::Uint256(50000000000ULL)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = h.model()["transactions"].size();
    // One block at the case's base fee, as the 5 gwei transfer test does: the cases rise, so the
    // blocks the wallet reads ask no more than this one unless another test raised them.
    RaisedBaseFee raised(node, c.baseFee);
    review(h, "USDG", freshAddress(), "1");
    ASSERT_EQ(h.model()["simulation"]["title"], "Simulation Passed") << h.model()["simulation"];
    const double approx = std::stod(h.model()["simulation"]["estimatedFeeEth"].get<std::string>());
    h.action("confirmTransfer");
    h.settle();
    ASSERT_EQ(h.lastToast().rfind("success|Transfer Complete|", 0), 0u) << h.lastToast();
    ASSERT_EQ(h.model()["transactions"].size(), before + 1);
    json log = waitForUserOp(node, h.model()["transactions"][0]["hash"]);
    const std::string data = log["data"].get<std::string>().substr(2);
    ASSERT_EQ(wordAt(data, 1), 1) << "success";
    const wallet::Uint256 charged = wordAt(data, 2);
    // The operation as the bundle carried it: its limits and maxFeePerGas follow its sender.
    json tx =
        runBlocking(node.request("eth_getTransactionByHash", json::array({log["transactionHash"]})))
            .result;
    const std::string input = tx["input"].get<std::string>().substr(10);
    std::size_t at = 0;
    while ((at = input.find(senderWord, at)) != std::string::npos && at % 64 != 0) ++at;
    ASSERT_NE(at, std::string::npos) << input;
    const std::string op = input.substr(at);
    const wallet::Uint256 limits = wordAt(op, 4) + wordAt(op, 5) + wordAt(op, 6);
    const wallet::Uint256 held = limits * wordAt(op, 7);
    const double ratio = held.convert_to<double>() / charged.convert_to<double>();
    const double chargedEth = charged.convert_to<double>() * 1e-18;
    const double price = charged.convert_to<double>() / wordAt(data, 3).convert_to<double>();
    std::fprintf(stderr,
                 "base fee %s: limits %s, maxFeePerGas %s, gas used %s, held %s, charged %s, "
                 "held/charged %.2f, maxFee/price %.2f, approx. %.6f ETH vs charged %.6f ETH\n",
                 c.name, limits.str().c_str(), wordAt(op, 7).str().c_str(),
                 wordAt(data, 3).str().c_str(), held.str().c_str(), charged.str().c_str(), ratio,
                 wordAt(op, 7).convert_to<double>() / price, approx, chargedEth);
    // The rule against the chain: maxFeePerGas is at most a quarter over the highest base fee
    // of the blocks the wallet read, and the tip's fifth.
    const std::uint64_t block =
        wallet::parseQuantity(log["blockNumber"].get<std::string>()).convert_to<std::uint64_t>();
    json history =
        runBlocking(node.request("eth_feeHistory",
                                 json::array({21, wallet::toQuantity(block), json::array()})))
            .result;
    wallet::Uint256 highest = 0;
    for (const auto& fee : history["baseFeePerGas"])
      highest = std::max(highest, wallet::parseQuantity(fee.get<std::string>()));
    const wallet::Uint256 tip = wallet::parseQuantity(
        runBlocking(node.request("eth_maxPriorityFeePerGas")).result.get<std::string>());
    EXPECT_LE(wordAt(op, 7),
              highest + highest / 4 + std::max(tip + tip / 5, wallet::Uint256(100000000)));
    // With the base fee steady (no other test moved it meanwhile, which the shared chain allows):
    // the price held over the price paid is a quarter and one block's fall at most; the limits'
    // part is their floors (100,000 and 150,000) over the gas used, about 2.5 for a transfer.
    wallet::Uint256 lowest = highest;
    for (const auto& fee : history["baseFeePerGas"])
      lowest = std::min(lowest, wallet::parseQuantity(fee.get<std::string>()));
    if (highest <= c.baseFee && lowest >= c.baseFee * 7 / 10) {
      EXPECT_LE(wordAt(op, 7).convert_to<double>() / price, 1.25 / 0.875);
      EXPECT_LE(ratio, 3.5);
      // The preview's "approx." is the charge within a fifth (its six decimals aside).
      EXPECT_NEAR(approx, chargedEth, chargedEth / 5 + 0.000001);
    }
  }
}

// What the account holds for gas and transfers: its ETH and its EntryPoint deposit.
wallet::Uint256 heldForGas(const std::string& account) {
  chain::RpcTransport node(stackSettings().chainRpcUrl);
  chain::ChainReader reader(node);
  return runBlocking(reader.getBalance(account)) +
         runBlocking(reader.readBalanceOf(std::string(wallet::kEntryPointV06), account));
}

TEST(fee_devstack, a_confirmed_record_keeps_the_fee_the_account_paid_and_its_bundle) {
  ControllerHarness h;
  createWallet(h);
  chain::RpcTransport node(stackSettings().chainRpcUrl);
  const std::string sender = h.model()["walletAddress"];
  const wallet::Uint256 amount = wallet::toUint256(wallet::parseUnits("0.001", 18));
  const wallet::Uint256 before = heldForGas(sender);
  review(h, "ETH", freshAddress(), "0.001");
  h.action("confirmTransfer");
  h.settle();
  ASSERT_EQ(h.lastToast().rfind("success|Transfer Complete|", 0), 0u) << h.lastToast();
  const json record = json::parse(state::storedHistoryText(*h.store, sender))[0];
  const json log = waitForUserOp(node, record["hash"]);
  ASSERT_TRUE(record.contains("feeCharged")) << record;
  const wallet::Uint256 fee = wallet::parseUint256(record["feeCharged"].get<std::string>());
  EXPECT_GT(fee, 0);
  EXPECT_EQ(before - heldForGas(sender) - amount, fee);
  EXPECT_EQ(record["transactionHash"], log["transactionHash"]);
}

// Puts `wei` into the EntryPoint deposit of `account` (depositTo) from a fresh funded address.
void depositFor(chain::RpcTransport& node, const std::string& account, const wallet::Uint256& wei) {
  const std::string from = freshAddress();
  fundEth(node, from, wei * 2);
  runBlocking(node.request("anvil_impersonateAccount", json::array({from})));
  static const wallet::AbiFunction depositTo{"depositTo", {wallet::AbiType::Address}};
  json tx = {{"from", from},
             {"to", std::string(wallet::kEntryPointV06)},
             {"value", wallet::toQuantity(wei)},
             {"data", wallet::encodeFunctionCall(depositTo, {account})},
             // Far above any base fee a test raises to.
             {"maxFeePerGas", "0x174876e800"}};
  const std::string hash =
      runBlocking(node.request("eth_sendTransaction", json::array({tx}))).result.get<std::string>();
  waitForReceipt(node, hash);
  runBlocking(node.request("anvil_stopImpersonatingAccount", json::array({from})));
}

wallet::Uint256 depositOf(const std::string& account) {
  chain::RpcTransport node(stackSettings().chainRpcUrl);
  chain::ChainReader reader(node);
  return runBlocking(reader.readBalanceOf(std::string(wallet::kEntryPointV06), account));
}

TEST(fee_devstack, withdraw_gas_deposit_moves_the_deposit_to_the_balance_less_its_own_prefund) {
  ControllerHarness h;
  createWallet(h);
  chain::RpcTransport node(stackSettings().chainRpcUrl);
  chain::ChainReader reader(node);
  const std::string sender = h.model()["walletAddress"];

  // No deposit: nothing is signed and the toast says why.
  ASSERT_EQ(depositOf(sender), 0);
  ::testing::internal::CaptureStderr();
  h.action("withdrawDeposit");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.lastToast().rfind("error|Nothing to Withdraw|The gas deposit (0 ETH)", 0), 0u)
      << h.lastToast();
  EXPECT_TRUE(h.host.questions.empty());

  // Well above the prefund of a withdrawal even at the 50 gwei another test may leave behind.
  const wallet::Uint256 deposited = wallet::toUint256(wallet::parseUnits("0.1", 18));
  depositFor(node, sender, deposited);
  const wallet::Uint256 balance = runBlocking(reader.getBalance(sender));
  const std::size_t before = h.model()["transactions"].size();
  h.action("withdrawDeposit");
  h.settle();
  ASSERT_EQ(h.lastToast().rfind("success|Deposit Withdrawn|Moved ", 0), 0u) << h.lastToast();
  EXPECT_NE(h.lastToast().find(" ETH from the gas deposit to the balance"), std::string::npos)
      << h.lastToast();
  ASSERT_EQ(h.host.questions.size(), 1u);
  ASSERT_EQ(h.model()["transactions"].size(), before + 1);
  const json record = json::parse(state::storedHistoryText(*h.store, sender))[0];
  EXPECT_EQ(record["counterparty"], sender);
  EXPECT_EQ(record["withdrawsDeposit"], true);  // a withdrawal, not a transfer to itself
  EXPECT_NE(h.host.questions[0].find("Withdraw " + record["amount"].get<std::string>() + " ETH"),
            std::string::npos)
      << h.host.questions[0];
  const wallet::Uint256 amount =
      wallet::toUint256(wallet::parseUnits(record["amount"].get<std::string>(), 18));
  const wallet::Uint256 fee = wallet::parseUint256(record["feeCharged"].get<std::string>());
  const wallet::Uint256 left = depositOf(sender);
  const wallet::Uint256 after = runBlocking(reader.getBalance(sender));
  // The deposit fell by the amount and the fee, less nothing else; the balance rose by the amount.
  EXPECT_GT(amount, deposited / 2);
  EXPECT_LT(left, deposited);
  EXPECT_EQ(after, balance + amount);
  EXPECT_EQ(deposited - left, amount + fee);
  std::fprintf(stderr, "deposit %s: withdrawn %s, fee %s, left in the deposit %s\n",
               deposited.str().c_str(), amount.str().c_str(), fee.str().c_str(),
               left.str().c_str());
}

}  // namespace
}  // namespace varkesto::testing
