// The controller against the dev stack: a real chain with the EntryPoint v0.6, the dev wallet
// service and its bundler. A transfer counts when the recipient's balance on the chain moves.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "chain/chain_reader.hpp"
#include "chain/direct_sender.hpp"
#include "chain/rpc_transport.hpp"
#include "devstack/wallet_service/totp.hpp"
#include "platform/http.hpp"
#include "state/creation_block.hpp"
#include "state/emergency_flow.hpp"
#include "state/exit_kit.hpp"
#include "state/file_saver.hpp"
#include "state/history_list.hpp"
#include "state/pending_nonces.hpp"
#include "state/pending_recovery.hpp"
#include "state/policy.hpp"
#include "tests/chain/chain_node.hpp"
#include "tests/platform/forwarding_proxy.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/stack_wallet.hpp"
#include "tests/state/virtual_clock.hpp"
#include "tests/support/silent_server.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/private_key.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/shard_key.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using platform::runBlocking;
using std::chrono::milliseconds;

json stack() {
  const char* file = std::getenv("VARKESTO_STACK_JSON");
  if (!file) throw std::runtime_error("VARKESTO_STACK_JSON is not set");
  std::ifstream in(file);
  return json::parse(in);
}

void devPost(const std::string& path, const json& body) {
  auto answer = runBlocking(platform::fetch({.method = "POST",
                                             .url = stackSettings().walletServiceUrl + path,
                                             .headers = {{"Content-Type", "application/json"}},
                                             .body = body.dump()}));
  ASSERT_EQ(answer.status / 100, 2u) << path << ": " << answer.body;
}

std::string freshAddress() {
  return wallet::addressOf(wallet::PrivateKey::generate());
}

/// One JSON-RPC call to the bundler named `which` in the stack file.
json bundlerCall(const char* which, const std::string& method, json params) {
  json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
  auto answer = runBlocking(platform::fetch({.method = "POST",
                                             .url = stack()[which],
                                             .headers = {{"Content-Type", "application/json"}},
                                             .body = request.dump()}));
  return json::parse(answer.body);
}

struct Chain {
  chain::RpcTransport transport{stackSettings().chainRpcUrl};
  chain::ChainReader reader{transport};
  /// Waits for the recorded transfer `index` (a user operation hash) to be on chain.
  void waitFor(ControllerHarness& h, std::size_t index) {
    testing::waitForUserOp(transport, h.model()["transactions"][index]["hash"]);
  }
  std::string eth(const std::string& address) {
    return runBlocking(reader.getBalance(address)).str();
  }
  std::string usdg(const std::string& address) {
    return runBlocking(reader.readBalanceOf(std::string(wallet::kUsdgAddress), address)).str();
  }
};

/// A wallet with two-factor paired and its Shard C key copied: what a user needs to recover it
/// on another computer.
struct PairedWallet {
  std::string address, shardCKey, totpSecret;
};

void createPairedWallet(ControllerHarness& h, PairedWallet& paired) {
  createWallet(h);
  paired.address = h.model()["walletAddress"];
  h.action("setUpTotp");
  h.settle();
  ASSERT_TRUE(h.model()["totpSecret"].is_string()) << h.lastToast();
  paired.totpSecret = h.model()["totpSecret"];
  h.setField("pairingCode", devstack::totpCode(paired.totpSecret, std::time(nullptr)));
  h.action("confirmTotpPairing");
  h.settle();
  ASSERT_TRUE(h.model()["totpEnrolled"]) << h.lastToast();
  h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
  paired.shardCKey = h.host.clipboard.at(0);
}

/// Starts `h` with `settings` and recovers `paired` there, as on another computer.
void recoverOn(ControllerHarness& h, const PairedWallet& paired, state::Settings settings) {
  h.start(std::move(settings));
  h.settle();
  h.setField("recoverAddress", paired.address);
  h.setField("recoverKey", paired.shardCKey);
  h.setField("recoverCode", devstack::totpCode(paired.totpSecret, std::time(nullptr)));
  h.action("recoverAccount");
  h.settle();
}

/// The dev stack's settings with the wallet service reached through `proxy`.
state::Settings behind(const ForwardingProxy& proxy) {
  auto settings = stackSettings();
  settings.walletServiceUrl = proxy.baseUrl();
  return settings;
}

// The toast a transfer ends with when the chain includes it within the dialog's wait.
std::string completeToast(const std::string& asset, const std::string& to,
                          const std::string& amount) {
  return "success|Transfer Complete|Sent " + amount + " " + asset + " to " + to.substr(0, 6) +
         "..." + to.substr(to.size() - 4);
}

void send(ControllerHarness& h, const std::string& asset, const std::string& to,
          const std::string& amount, const std::string& expected = "") {
  h.action("openSend");
  h.setField("selectedAsset", asset);
  h.setField("sendRecipient", to);
  h.setField("sendAmount", amount);
  h.action("reviewTransfer");
  h.settle();
  ASSERT_EQ(h.model()["sendStep"], "preview") << h.lastToast();
  h.action("confirmTransfer");
  h.settle();
  if (expected != "-") {  // "-": the caller reads the outcome
    ASSERT_EQ(h.lastToast(), expected.empty() ? completeToast(asset, to, amount) : expected);
  }
}

// The history records of one type.
int countOf(ControllerHarness& h, const std::string& type) {
  int n = 0;
  auto m = h.model();
  for (const auto& t : m["transactions"]) n += t["type"] == type;
  return n;
}

TEST(controller_devstack, funded_wallet_sends_eth_usdg_and_again) {
  ControllerHarness h;
  createWallet(h);
  auto m = h.model();
  EXPECT_EQ(m["ethBalance"], "1.0000");
  EXPECT_EQ(m["usdgBalance"], "1000.00");
  Chain chain;
  std::string to = freshAddress();
  send(h, "ETH", to, "0.01");
  send(h, "USDG", to, "2.5");
  send(h, "ETH", to, "0.02");  // each needs a nonce no earlier one holds
  for (std::size_t i = 0; i < 3; ++i) chain.waitFor(h, i);
  EXPECT_EQ(chain.eth(to), "30000000000000000");
  // The explorer leads from the recorded user operation hash to the bundle that carried it.
  std::string hash = h.model()["transactions"][0]["hash"];
  auto page = runBlocking(
      platform::fetch({.method = "GET", .url = stackSettings().explorerUrl + "/tx/" + hash}));
  EXPECT_EQ(page.status, 200u) << page.body;
  EXPECT_NE(page.body.find("<th>User operation status</th><td>success</td>"), std::string::npos)
      << page.body;
  EXPECT_EQ(chain.usdg(to), "2500000");
  // The three sends, the registration's USDG found in the token's logs and its ETH found by the
  // explorer.
  EXPECT_EQ(countOf(h, "send"), 3);
  EXPECT_EQ(countOf(h, "receive"), 2);
  h.runFor(milliseconds(2700));
  h.settle();
  EXPECT_EQ(h.model()["usdgBalance"], "997.50");
}

TEST(controller_devstack, bundler_error_sends_the_wallets_operation_from_the_device_key) {
  ControllerHarness h;
  createWallet(h);
  const std::string device = h.model()["shardAAddress"], address = h.model()["walletAddress"];
  devPost("/dev/fund", {{"address", device}, {"eth", "0.5"}, {"usdg", "0"}});
  Chain chain;
  struct Case {
    std::string asset, amount, eth, usdg;  // at the recipient
  };
  const Case cases[] = {{"ETH", "0.01", "10000000000000000", "0"}, {"USDG", "2", "0", "2000000"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.asset);
    devPost("/dev/bundler-failures",
            {{"count", 1}, {"status", 500}, {"body", "BUNDLER_ERROR"}, {"sender", address}});
    const auto walletEth = runBlocking(chain.reader.getBalance(address));
    const auto walletUsdg = chain.usdg(address);
    const auto deviceEth = runBlocking(chain.reader.getBalance(device));
    std::string to = freshAddress();
    send(h, c.asset, to, c.amount);
    // The record follows the operation; the EntryPoint's event names the transaction.
    json event = testing::waitForUserOp(chain.transport, h.model()["transactions"][0]["hash"]);
    EXPECT_EQ(chain.eth(to), c.eth);
    EXPECT_EQ(chain.usdg(to), c.usdg);
    auto tx = runBlocking(chain.transport.request("eth_getTransactionByHash",
                                                  json::array({event["transactionHash"]})));
    EXPECT_EQ(wallet::checksumAddress(tx.result["from"].get<std::string>()), device);
    EXPECT_EQ(wallet::lowerCase(tx.result["to"].get<std::string>()),
              wallet::lowerCase(wallet::kEntryPointV06));
    // The wallet paid the recipient; the device key paid at most the transaction's gas, most of
    // it given back as the beneficiary.
    const wallet::Uint256 sent(c.eth);
    EXPECT_LE(runBlocking(chain.reader.getBalance(address)) + sent, walletEth);
    EXPECT_EQ(wallet::Uint256(chain.usdg(address)) + wallet::Uint256(c.usdg),
              wallet::Uint256(walletUsdg));
    const auto deviceAfter = runBlocking(chain.reader.getBalance(device));
    EXPECT_GT(deviceAfter + wallet::Uint256("1000000000000000"), deviceEth)
        << "the device key spent more than gas";
  }
}

TEST(controller_devstack, pair_reset_recover_elsewhere_send_and_restart) {
  Chain chain;
  PairedWallet paired;
  const std::string before = freshAddress();
  {
    ControllerHarness h;
    ASSERT_NO_FATAL_FAILURE(createPairedWallet(h, paired));
    send(h, "ETH", before, "0.01");  // the recovery then needs nonce 1
    chain.waitFor(h, 0);
    h.action("resetWallet");
    h.action("confirmReset");
    h.settle();
    ASSERT_FALSE(h.model()["hasWallet"]);
  }
  const std::string& address = paired.address;
  ControllerHarness h;  // another computer: a fresh data directory and vault
  recoverOn(h, paired, stackSettings());
  ASSERT_EQ(h.lastToast(),
            "success|Wallet Recovered|Account recovered and authorized on this device.");
  auto pending = state::readPendingNonces((*h.store), address);
  ASSERT_EQ(pending.size(), 1u);  // the rotation, until the chain has it
  EXPECT_EQ(pending[0].nonce, 1);
  testing::waitForUserOp(chain.transport, pending[0].userOpHash);
  // Kept in lower case as before, shown in EIP-55 form.
  EXPECT_EQ(h.store->get(state::kWalletAddressKey), wallet::lowerCase(address));
  EXPECT_EQ(h.model()["walletAddress"], address);
  EXPECT_NE(h.model()["shardBAddress"], std::string(wallet::kZeroAddress));
  std::string to = freshAddress();
  send(h, "USDG", to, "1");
  chain.waitFor(h, 0);
  EXPECT_EQ(chain.usdg(to), "1000000");
  // The recovery's and the transfer's: both released once the chain used them.
  EXPECT_TRUE(state::readPendingNonces((*h.store), address).empty());

  h.start(stackSettings());  // a restart finds the recovered wallet, once unlocked
  h.settle();
  h.unlock();
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_EQ(h.model()["walletAddress"], address);
  // The send from this computer, the first computer's send rebuilt from the chain at the
  // recovery (the rotation is no transfer), and what the chain says the wallet received: its
  // registration's USDG and ETH.
  EXPECT_EQ(countOf(h, "send"), 2);
  EXPECT_EQ(countOf(h, "receive"), 2);
  bool rebuilt = false;
  const auto model = h.model();
  for (const auto& t : model["transactions"])
    rebuilt = rebuilt || (t["type"] == "send" &&
                          wallet::lowerCase(t["counterparty"].get<std::string>()) ==
                              wallet::lowerCase(before) &&
                          t["amount"] == "0.01" && t["asset"] == "ETH");
  EXPECT_TRUE(rebuilt) << before << " " << model["transactions"].dump();
}

TEST(controller_devstack, second_transfer_while_the_bundler_holds_the_first) {
  ControllerHarness h;
  createWallet(h);
  const std::string address = h.model()["walletAddress"];
  devPost("/dev/bundler-mode", {{"sender", address}, {"mode", "manual"}});
  Chain chain;
  std::string to = freshAddress();
  // Held by the bundler past the dialog's wait: pending, not complete.
  auto submitted = [](const std::string& amount) {
    return "info|Transfer Submitted|Your transfer of " + amount +
           " ETH was submitted and is pending. You will be told when the chain confirms it.";
  };
  send(h, "ETH", to, "0.01", submitted("0.01"));
  send(h, "ETH", to, "0.02", submitted("0.02"));  // the first is in the mempool, not on chain
  EXPECT_EQ(h.model()["transactions"][0]["status"], "pending");
  EXPECT_EQ(h.model()["transactions"][1]["status"], "pending");
  auto pending = state::readPendingNonces((*h.store), address);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].nonce, 0);
  EXPECT_EQ(pending[1].nonce, wallet::Uint256(1) << 64);  // the next nonce key, sequence 0
  EXPECT_EQ(chain.eth(to), "0");
  // One bundle per sender at a time: release until both are on chain.
  for (int i = 0; i < 20 && chain.eth(to) != "30000000000000000"; ++i) {
    bundlerCall("manualBundler", "debug_bundler_sendBundleNow", json::array());
    h.runFor(milliseconds(200));
  }
  chain.waitFor(h, 0);
  chain.waitFor(h, 1);
  EXPECT_EQ(chain.eth(to), "30000000000000000");
  // The background check finds both on chain and says so.
  for (int i = 0; i < 40 && (h.model()["transactions"][0]["status"] != "confirmed" ||
                             h.model()["transactions"][1]["status"] != "confirmed");
       ++i)
    h.runFor(milliseconds(250));
  EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
  EXPECT_EQ(h.model()["transactions"][1]["status"], "confirmed");
  devPost("/dev/bundler-mode", {{"sender", address}, {"mode", "auto"}});
  send(h, "USDG", to, "1");  // both passed: key 0 again, and the passed ones are forgotten
  EXPECT_EQ(h.model()["transactions"][0]["nonceKey"], "0");
  EXPECT_EQ(h.model()["transactions"][0]["sequence"], "1");
  // Confirmed: its nonce released, since the chain used it.
  EXPECT_TRUE(state::readPendingNonces((*h.store), address).empty());
  chain.waitFor(h, 0);
  EXPECT_EQ(chain.usdg(to), "1000000");
}

// The recorded transfer with `member` equal to `value`; null when none.
json recordWith(ControllerHarness& h, const std::string& member, const std::string& value) {
  const json m = h.model();
  for (const auto& t : m["transactions"])
    if (t.value(member, json()) == value) return t;
  return nullptr;
}

TEST(controller_devstack, retry_and_cancel_replace_a_held_operation_and_pay_at_most_once) {
  ControllerHarness h;
  createWallet(h);
  const std::string address = h.model()["walletAddress"];
  devPost("/dev/bundler-mode", {{"sender", address}, {"mode", "manual"}});
  Chain chain;
  const std::string to = freshAddress();
  auto submitted = [](const std::string& amount) {
    return "info|Transfer Submitted|Your transfer of " + amount +
           " USDG was submitted and is pending. You will be told when the chain confirms it.";
  };
  // Until the chain has run one operation with the nonce of `id` and the tracking has settled
  // every record with it.
  auto releaseUntilSettled = [&](const std::string& id, const std::string& by) {
    for (int i = 0; i < 80 && (recordWith(h, "id", id)["status"] == "pending" ||
                               recordWith(h, by, id)["status"] == "pending");
         ++i) {
      bundlerCall("manualBundler", "debug_bundler_sendBundleNow", json::array());
      h.runFor(milliseconds(250));
    }
  };

  // Try again while the bundler holds the first: the same nonce at a higher fee takes its place.
  send(h, "USDG", to, "7", submitted("7"));
  const json first = recordWith(h, "amount", "7");
  ASSERT_TRUE(first.is_object()) << h.model()["transactions"].dump();
  ASSERT_EQ(first["status"], "pending");
  h.action("retryTransfer", {{"id", first["id"]}});
  h.settle();
  ASSERT_EQ(h.lastToast(), submitted("7"));
  const json retry = recordWith(h, "replaces", first["id"]);
  ASSERT_TRUE(retry.is_object()) << h.model()["transactions"].dump();
  EXPECT_EQ(retry["sequence"], first["sequence"]);
  EXPECT_EQ(retry["nonceKey"], first["nonceKey"]);
  releaseUntilSettled(first["id"], "replaces");
  EXPECT_EQ(recordWith(h, "id", retry["id"])["status"], "confirmed");
  EXPECT_EQ(recordWith(h, "id", first["id"])["status"], "replaced");
  // More bundles move nothing more: the first can never execute.
  for (int i = 0; i < 4; ++i) {
    bundlerCall("manualBundler", "debug_bundler_sendBundleNow", json::array());
    h.runFor(milliseconds(250));
  }
  EXPECT_EQ(chain.usdg(to), "7000000");

  // Cancel while the bundler holds it: the call that moves nothing takes its nonce.
  send(h, "USDG", to, "3", submitted("3"));
  const json second = recordWith(h, "amount", "3");
  ASSERT_TRUE(second.is_object()) << h.model()["transactions"].dump();
  ASSERT_EQ(second["status"], "pending");
  h.action("cancelTransfer", {{"id", second["id"]}});
  h.settle();
  const json cancel = recordWith(h, "cancels", second["id"]);
  ASSERT_TRUE(cancel.is_object()) << h.lastToast();
  EXPECT_EQ(cancel["sequence"], second["sequence"]);
  releaseUntilSettled(second["id"], "cancels");
  EXPECT_EQ(recordWith(h, "id", cancel["id"])["status"], "confirmed");
  EXPECT_EQ(recordWith(h, "id", second["id"])["status"], "cancelled");
  EXPECT_EQ(h.lastToast().rfind("success|Transfer Cancelled|Cancelled: 3 USDG to ", 0), 0u)
      << h.lastToast();
  for (int i = 0; i < 4; ++i) {
    bundlerCall("manualBundler", "debug_bundler_sendBundleNow", json::array());
    h.runFor(milliseconds(250));
  }
  EXPECT_EQ(chain.usdg(to), "7000000");
  devPost("/dev/bundler-mode", {{"sender", address}, {"mode", "auto"}});
}

TEST(controller_devstack, an_operation_held_past_the_long_bound_stays_pending_and_is_paid_once) {
  // The bundler holds the operation for over an hour of the wallet's clock: never "dropped",
  // since its nonce is unused; submitted again, identical; confirmed once it is included.
  VirtualClock clock;
  ControllerHarness h;
  auto settings = stackSettings();
  settings.clock = &clock;
  h.clock = &clock;
  h.start(settings);
  h.settle();
  h.action("createAccount");
  h.settle();
  ASSERT_TRUE(h.model()["hasWallet"]) << h.lastToast();
  // An hour passes on this clock: the wallet must not lock for want of input meanwhile.
  h.setField("lockAfterMinutes", 0);
  const std::string address = h.model()["walletAddress"];
  devPost("/dev/bundler-mode", {{"sender", address}, {"mode", "manual"}});
  Chain chain;
  std::string to = freshAddress();
  send(h, "ETH", to, "0.01",
       "info|Transfer Submitted|Your transfer of 0.01 ETH was submitted and is pending. You will "
       "be told when the chain confirms it.");
  ::testing::internal::CaptureStderr();
  clock.advance(state::policy::kNotSeenAfter + std::chrono::minutes(60));
  h.settle();
  clock.advance(state::policy::kTrackEvery + milliseconds(500));  // a look after the whole wait
  h.settle();
  ::testing::internal::GetCapturedStderr();
  auto sent = h.model()["transactions"][0];
  EXPECT_EQ(sent["type"], "send");
  // The one test that releases the shared manual bundler may have bundled it meanwhile.
  if (chain.eth(to) == "0") {
    EXPECT_EQ(sent["status"], "pending");
    EXPECT_GE(sent.value("notSeenMinutes", 0), 60);
    EXPECT_EQ(state::readPendingNonces(*h.store, address).size(), 1u);  // still held
  }
  // Back to the bundler that bundles at once: the identical operation, submitted again by the
  // background check, is included there (the manual one's copy can never execute as well).
  devPost("/dev/bundler-mode", {{"sender", address}, {"mode", "auto"}});
  for (int i = 0; i < 40 && h.model()["transactions"][0]["status"] != "confirmed"; ++i) {
    clock.advance(state::policy::kResubmitEvery);
    h.runFor(milliseconds(250));
  }
  EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
  EXPECT_FALSE(h.model()["transactions"][0].contains("notSeenMinutes"));
  EXPECT_EQ(countOf(h, "send"), 1);
  EXPECT_EQ(chain.eth(to), "10000000000000000");  // once
  EXPECT_TRUE(state::readPendingNonces(*h.store, address).empty());
}

TEST(controller_devstack, a_confirmed_transfer_a_chain_revert_removed_is_pending_again) {
  // On an anvil of the test's own: evm_revert on the shared chain would take other tests'
  // transactions with it. The transfer is a plain transaction (the direct route's record), which
  // this chain has no EntryPoint for.
  testing::AnvilProcess anvil("cancun");
  chain::RpcTransport node(anvil.url());
  const json snapshot = runBlocking(node.request("evm_snapshot", json::array())).result;
  const std::string from = runBlocking(node.request("eth_accounts", json::array())).result[0];
  json tx = {{"from", from}, {"to", kRecipient}, {"value", "0x1"}};
  const std::string hash =
      runBlocking(node.request("eth_sendTransaction", json::array({tx}))).result;
  testing::waitForReceipt(node, hash);

  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  h.storeSavedWallet();
  json record = {{"id", "tx-1-00000000"},
                 {"hash", hash},
                 {"type", "send"},
                 {"counterparty", kRecipient},
                 {"amount", "1"},
                 {"asset", "ETH"},
                 {"timestamp", clock.now()},
                 {"status", "pending"},
                 {"tracks", "transaction"},
                 {"sender", from},
                 {"nonce", "0"}};
  const std::string key = state::historyKey(kWalletAddress);
  h.store->set(key, json::array({record}).dump());
  auto settings = h.fakeSettings();
  settings.chainRpcUrl = anvil.url();
  auto lookOnce = [&] {
    ::testing::internal::CaptureStderr();
    clock.advance(state::policy::kTrackEvery + milliseconds(500));
    h.settle();
    ::testing::internal::GetCapturedStderr();
  };
  h.start(settings);
  h.settle();
  lookOnce();
  auto stored = json::parse(state::storedHistoryText(*h.store, kWalletAddress))[0];
  EXPECT_EQ(stored["status"], "confirmed");
  EXPECT_EQ(stored["block"], "0x1");

  ASSERT_TRUE(runBlocking(node.request("evm_revert", json::array({snapshot}))).result.get<bool>());
  lookOnce();
  stored = json::parse(state::storedHistoryText(*h.store, kWalletAddress))[0];
  EXPECT_EQ(stored["status"], "pending");
  EXPECT_FALSE(stored.contains("block"));
  EXPECT_EQ(h.lastToast().rfind("info|Transfer Pending Again|", 0), 0u) << h.lastToast();
  // Also after a restart: the chain has nothing of it, so it stays pending.
  h.start(settings);
  h.settle();
  lookOnce();
  EXPECT_EQ(json::parse(state::storedHistoryText(*h.store, kWalletAddress))[0]["status"],
            "pending");
  EXPECT_EQ(h.model()["transactions"][0]["status"], "pending");
}

TEST(controller_devstack, a_receive_a_chain_revert_removed_is_marked_and_one_held_again_stays) {
  // On an anvil of the test's own, as above. At the USDG address a stand-in token: every call
  // logs Transfer(word 0, word 1, word 2 of its input) and answers word 2.
  testing::AnvilProcess anvil("cancun");
  chain::RpcTransport node(anvil.url());
  const std::string token = "0x602060406000376020356000357f" +
                            std::string(chain::kTransferTopic).substr(2) + "60206000a360206000f3";
  runBlocking(node.request("anvil_setCode", json::array({wallet::kUsdgAddress, token})));
  const json accounts = runBlocking(node.request("eth_accounts", json::array())).result;
  const std::string from = accounts[0], other = accounts[1];
  auto word = [](const std::string& hex) {
    return std::string(64 - (hex.size() - 2), '0') + wallet::lowerCase(hex.substr(2));
  };
  // Fixed fees and nonce: sent again after a revert it is the same transaction.
  const json receiveTx = {{"from", from},
                          {"to", wallet::kUsdgAddress},
                          {"data", "0x" + word(from) + word(kWalletAddress) + word("0x2625a0")},
                          {"gas", "0x186a0"},
                          {"maxFeePerGas", "0x77359400"},
                          {"maxPriorityFeePerGas", "0x1"},
                          {"nonce", "0x0"}};
  auto send = [&](const json& tx) {
    const std::string hash =
        runBlocking(node.request("eth_sendTransaction", json::array({tx}))).result;
    return testing::waitForReceipt(node, hash);
  };
  auto unrelated = [&] { send({{"from", other}, {"to", kRecipient}, {"value", "0x1"}}); };
  auto revert = [&](const json& snapshot) {
    ASSERT_TRUE(
        runBlocking(node.request("evm_revert", json::array({snapshot}))).result.get<bool>());
  };
  json snapshot = runBlocking(node.request("evm_snapshot", json::array())).result;
  const json receipt = send(receiveTx);

  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  h.storeSavedWallet();
  h.store->set(state::creationBlockKey(kWalletAddress), "0");
  auto settings = h.fakeSettings();
  settings.chainRpcUrl = anvil.url();
  auto lookOnce = [&] {
    ::testing::internal::CaptureStderr();
    clock.advance(state::policy::kTrackEvery + milliseconds(500));
    h.settle();
    ::testing::internal::GetCapturedStderr();
  };
  auto receives = [&] {
    json found = json::array();
    for (const auto& r : json::parse(state::storedHistoryText(*h.store, kWalletAddress)))
      if (r["type"] == "receive") found.push_back(r);
    return found;
  };
  ::testing::internal::CaptureStderr();
  h.start(settings);
  h.settle();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(receives().size(), 1u) << receives().dump();
  EXPECT_EQ(receives()[0]["status"], "confirmed");
  EXPECT_EQ(receives()[0]["amount"], "2.5");
  EXPECT_EQ(receives()[0]["block"], "0x1");
  EXPECT_EQ(receives()[0]["blockHash"], receipt["blockHash"]);

  // Its block replaced, the same transaction in the next one: it stays, at its new block.
  revert(snapshot);
  snapshot = runBlocking(node.request("evm_snapshot", json::array())).result;
  unrelated();
  const json again = send(receiveTx);
  ASSERT_EQ(again["transactionHash"], receipt["transactionHash"]);
  lookOnce();
  ASSERT_EQ(receives().size(), 1u) << receives().dump();
  EXPECT_EQ(receives()[0]["status"], "confirmed");
  EXPECT_EQ(receives()[0]["block"], "0x2");
  EXPECT_EQ(receives()[0]["blockHash"], again["blockHash"]);

  // Replaced by a chain without it: marked as no longer on the chain, also after a restart.
  revert(snapshot);
  unrelated();
  lookOnce();
  ASSERT_EQ(receives().size(), 1u) << receives().dump();
  EXPECT_EQ(receives()[0]["status"], "failed");
  EXPECT_EQ(receives()[0]["reason"],
            "The chain no longer holds this transfer: the block that held it was replaced.");
  EXPECT_EQ(h.lastToast().rfind("info|Transfer No Longer on Chain|", 0), 0u) << h.lastToast();
  ::testing::internal::CaptureStderr();
  h.start(settings);
  h.settle();
  ::testing::internal::GetCapturedStderr();
  lookOnce();
  ASSERT_EQ(receives().size(), 1u) << receives().dump();
  EXPECT_EQ(receives()[0]["status"], "failed");
  EXPECT_EQ(h.model()["transactions"][0]["status"], "failed");
}

TEST(controller_devstack, transfer_while_the_base_fee_is_five_gwei) {
  ControllerHarness h;
  createWallet(h);
  Chain chain;
  std::string to = freshAddress();
  const std::string sender = h.model()["walletAddress"];
  const wallet::Uint256 fiveGwei = wallet::Uint256(5000000000ULL);
  h.action("openSend");
  h.setField("selectedAsset", "USDG");
  h.setField("sendRecipient", to);
  h.setField("sendAmount", "3");
  h.action("reviewTransfer");
  h.settle();
  {
    // Raised just before the confirmation reads the fees: other tests mine blocks meanwhile and
    // the base fee falls an eighth with each, so when the bundle lands is not ours to say.
    RaisedBaseFee raised(chain.transport, fiveGwei);
    h.action("confirmTransfer");
    h.settle();
    ASSERT_EQ(h.lastToast().rfind("success|Transfer Complete|", 0), 0u) << h.lastToast();
    json log = testing::waitForUserOp(chain.transport, h.model()["transactions"][0]["hash"]);
    // The bundle's handleOps call data holds the operation: its maxFeePerGas is the seventh
    // word after its sender's.
    json tx = runBlocking(chain.transport.request("eth_getTransactionByHash",
                                                  json::array({log["transactionHash"]})))
                  .result;
    const std::string input = tx["input"].get<std::string>().substr(10);
    const std::string senderWord = std::string(24, '0') + wallet::lowerCase(sender.substr(2));
    std::size_t at = 0;
    while ((at = input.find(senderWord, at)) != std::string::npos && at % 64 != 0) ++at;
    ASSERT_NE(at, std::string::npos) << input;
    const auto maxFee = wallet::parseQuantity("0x" + input.substr(at + 7 * 64, 64));
    EXPECT_GE(maxFee, fiveGwei * 5 / 4);  // the base fee and its rise allowance, and the tip
  }
  EXPECT_EQ(chain.usdg(to), "3000000");
}

TEST(controller_devstack, a_lost_submission_answer_is_found_on_chain_and_paid_once) {
  ControllerHarness h;
  createWallet(h);
  // The same wallet, now behind a proxy that forwards the submission and drops its answer.
  ForwardingProxy proxy(stackSettings().walletServiceUrl);
  h.start(behind(proxy));
  h.settle();
  h.unlock();
  ASSERT_TRUE(h.model()["hasWallet"]);
  proxy.dropAnswers("/v1/bundler/userop", 1);
  Chain chain;
  std::string to = freshAddress();
  send(h, "ETH", to, "0.01");
  EXPECT_EQ(proxy.dropped(), 1);
  EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
  EXPECT_EQ(chain.eth(to), "10000000000000000");  // once
}

TEST(controller_devstack,
     an_answer_cut_garbled_or_replaced_after_the_bundler_took_it_is_paid_once) {
  // The proxy forwards the submission (the bundler takes it) and gives the wallet another answer.
  auto http = [](const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string answer;
    const char* firstToast;  // the start of what the dialog ends with
  } cases[] = {
      {"a 200 cut in half", http("200 OK", R"({"userOpHash":"0x5)"), "success|Transfer Complete"},
      {"a 200 of random bytes", http("200 OK", "\x93\x07\xfe\x01garbage"),
       "success|Transfer Complete"},
      // Believed for the toast; the chain then shows what happened.
      {"a 400 the bundler never gave",
       http("400 Bad Request", R"({"error":{"code":-32500,"message":"AA21 didn't pay prefund"}})"),
       "error|Transfer Failed|Not sent: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    createWallet(h);
    ForwardingProxy proxy(stackSettings().walletServiceUrl);
    h.start(behind(proxy));
    h.settle();
    h.unlock();
    ASSERT_TRUE(h.model()["hasWallet"]);
    const std::string address = h.model()["walletAddress"];
    proxy.replaceAnswers("/v1/bundler/userop", 1, c.answer);
    Chain chain;
    std::string to = freshAddress();
    send(h, "ETH", to, "0.01", "-");
    EXPECT_EQ(proxy.dropped(), 1);
    EXPECT_EQ(h.lastToast().rfind(c.firstToast, 0), 0u) << h.lastToast();
    chain.waitFor(h, 0);
    for (int i = 0; i < 60 && h.model()["transactions"][0]["status"] != "confirmed"; ++i)
      h.runFor(milliseconds(250));
    EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
    EXPECT_EQ(h.model()["transactions"][0]["type"], "send");
    EXPECT_EQ(h.lastToast(), completeToast("ETH", to, "0.01"));
    EXPECT_EQ(countOf(h, "send"), 1);
    EXPECT_EQ(chain.eth(to), "10000000000000000");                     // once
    EXPECT_TRUE(state::readPendingNonces(*h.store, address).empty());  // the chain used it
  }
}

TEST(controller_devstack, an_operation_mined_with_success_false_is_failed) {
  ControllerHarness h;
  createWallet(h);
  Chain chain;
  std::string to = freshAddress();
  // The whole balance: the call cannot pay it after the operation's own gas.
  h.action("openSend");
  h.setField("selectedAsset", "ETH");
  h.setField("sendRecipient", to);
  h.setField("sendAmount", "1");
  ::testing::internal::CaptureStderr();
  h.action("confirmTransfer");
  h.settle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  auto record = h.model()["transactions"][0];
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(h.lastToast().substr(0, 21), "error|Transfer Failed") << h.lastToast();
  EXPECT_EQ(chain.eth(to), "0");
  // The chain's own word: the EntryPoint logged the operation with success false.
  auto logs = runBlocking(chain.transport.request(
      "eth_getLogs", json::array({{{"address", std::string(wallet::kEntryPointV06)},
                                   {"fromBlock", "0x0"},
                                   {"topics", json::array({nullptr, record["hash"]})}}})));
  ASSERT_FALSE(logs.result.empty()) << err;
}

TEST(controller_devstack, a_registration_retried_after_a_lost_answer_makes_one_wallet) {
  ForwardingProxy proxy(stackSettings().walletServiceUrl);
  proxy.dropAnswers("/v1/wallets", 1);
  ControllerHarness h;
  h.start(behind(proxy));
  h.settle();
  h.action("createAccount");
  h.settle();
  ASSERT_TRUE(h.model()["hasWallet"]) << h.lastToast();
  ASSERT_EQ(proxy.dropped(), 1);
  // The answer that was lost named the very wallet the retry got.
  std::string lost = proxy.lastDropped();
  auto body = json::parse(lost.substr(lost.find("\r\n\r\n") + 4));
  EXPECT_EQ(wallet::lowerCase(body["address"].get<std::string>()),
            wallet::lowerCase(h.model()["walletAddress"].get<std::string>()));
  EXPECT_EQ(wallet::lowerCase(body["shardCAddress"].get<std::string>()),
            wallet::lowerCase(h.model()["shardCAddress"].get<std::string>()));
  EXPECT_EQ(h.opened(h.store->get(state::kApiKeyKey), "api_key"),
            body["apiKey"].get<std::string>());
  EXPECT_EQ(h.model()["ethBalance"], "1.0000");  // funded once
}

TEST(controller_devstack, a_recovery_whose_answer_is_lost_finishes_from_the_chain) {
  PairedWallet paired;
  {
    ControllerHarness h;
    ASSERT_NO_FATAL_FAILURE(createPairedWallet(h, paired));
  }
  // Another computer, whose rotation is carried out but whose answer never arrives.
  ForwardingProxy proxy(stackSettings().walletServiceUrl);
  proxy.dropAnswers("/v1/bundler/userop", 1);
  ControllerHarness h;
  ::testing::internal::CaptureStderr();
  recoverOn(h, paired, behind(proxy));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(proxy.dropped(), 1);
  ASSERT_EQ(h.lastToast(),
            "success|Wallet Recovered|Account recovered and authorized on this device.");
  ASSERT_TRUE(h.host.vault);
  EXPECT_FALSE(h.host.pendingVault);
  // The chain's Shard A is the key this device keeps.
  Chain chain;
  std::string data = wallet::bytesToHex(wallet::functionSelector("shardA()"));
  auto word = runBlocking(chain.transport.request(
                              "eth_call",
                              json::array({{{"data", data}, {"to", paired.address}}, "latest"})))
                  .result.get<std::string>();
  EXPECT_EQ(wallet::lowerCase("0x" + word.substr(word.size() - 40)),
            wallet::lowerCase(wallet::privateKeyToAddress(*h.opened(h.host.vault, "shard_a"))));
}

TEST(controller_devstack, a_lost_lookup_answer_is_made_good_by_the_credential_request) {
  PairedWallet paired;
  {
    ControllerHarness h;
    ASSERT_NO_FATAL_FAILURE(createPairedWallet(h, paired));
  }
  // The lookup's answer, the one that carries the api key, is lost; so is the first challenge:
  // the run ends with the rotation on chain and no credential.
  ForwardingProxy proxy(stackSettings().walletServiceUrl);
  const std::string lower = wallet::lowerCase(paired.address);
  proxy.dropAnswersTo("/v1/wallets/" + lower, 1);
  proxy.dropAnswersTo("/v1/wallets/" + lower + "/credential/challenge", 1);
  ControllerHarness h;
  ::testing::internal::CaptureStderr();
  recoverOn(h, paired, behind(proxy));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(proxy.dropped(), 2);
  EXPECT_EQ(h.lastToast(), "error|Recovery Failed|" + std::string(state::kCredentialMissingText));
  EXPECT_FALSE(h.model()["hasWallet"]);
  EXPECT_FALSE(h.store->get(state::kApiKeyKey));
  ASSERT_TRUE(h.host.pendingVault);
  const std::string key = *h.opened(h.host.pendingVault, "pending_shard_a");

  // The next start proves Shard A to the service, gets the credential and can send.
  ::testing::internal::CaptureStderr();
  h.start(behind(proxy));
  h.settle();
  h.unlock();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(h.lastToast(),
            "success|Wallet Recovered|Account recovered and authorized on this device.");
  EXPECT_EQ(h.opened(h.host.vault, "shard_a"), key);
  EXPECT_FALSE(h.host.pendingVault);
  ASSERT_TRUE(h.store->get(state::kApiKeyKey));
  Chain chain;
  std::string to = freshAddress();
  send(h, "USDG", to, "1");
  chain.waitFor(h, 0);
  EXPECT_EQ(chain.usdg(to), "1000000");
}

TEST(controller_devstack, a_replaced_credential_refuses_the_old_one_and_sends_with_the_new) {
  ControllerHarness h;
  ASSERT_NO_FATAL_FAILURE(createWallet(h));
  const std::string address = h.model()["walletAddress"];
  const std::string old = h.store->get(state::kApiKeyKey).value_or("");
  ASSERT_FALSE(old.empty());
  h.action("replaceServiceCredential");
  h.settle();
  ASSERT_EQ(h.lastToast(),
            "success|Credential Replaced|The wallet service issued a new credential; the old one "
            "no longer works.");
  const std::string fresh = h.store->get(state::kApiKeyKey).value_or("");
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE(fresh, old);
  // The service refuses the old key as one never issued.
  const std::string hash = "0x" + std::string(64, '1');
  auto refused = runBlocking(platform::fetch(
      wallet::service::cosign(stackSettings().walletServiceUrl, address, hash, old, {})));
  EXPECT_EQ(refused.status, 401u) << refused.body;
  Chain chain;
  std::string to = freshAddress();
  send(h, "USDG", to, "1");
  chain.waitFor(h, 0);
  EXPECT_EQ(chain.usdg(to), "1000000");
  // A restart loads the new key.
  h.start(stackSettings());
  h.settle();
  EXPECT_EQ(h.store->get(state::kApiKeyKey), fresh);
}

TEST(controller_devstack, a_repeated_registration_without_its_idempotency_key_is_refused) {
  auto shardA = freshAddress(), shardC = freshAddress();
  auto registerOnce = [&](const std::string& key) {
    platform::HttpRequest request{
        .method = "POST",
        .url = stackSettings().walletServiceUrl + "/v1/wallets",
        .headers = {{"Content-Type", "application/json"}, {"Idempotency-Key", key}},
        .body = json{{"shardAAddress", shardA}, {"shardCAddress", shardC}}.dump()};
    return runBlocking(platform::fetch(std::move(request)));
  };
  auto first = registerOnce("first-secret");
  ASSERT_EQ(first.status, 201u) << first.body;
  auto again = registerOnce("first-secret");
  EXPECT_EQ(again.status, 201u);
  EXPECT_EQ(json::parse(again.body)["apiKey"], json::parse(first.body)["apiKey"]);
  EXPECT_EQ(wallet::lowerCase(json::parse(again.body)["address"].get<std::string>()),
            wallet::lowerCase(json::parse(first.body)["address"].get<std::string>()));
  auto other = registerOnce("guessed");
  EXPECT_EQ(other.status, 409u);
  EXPECT_EQ(other.body.find("apiKey"), std::string::npos);
}

// The emergency transfer: a wallet made with the service, then started again with the service
// gone (a server that closes every connection and counts them).
struct ServiceGone {
  SilentServer down{SilentServer::Mode::Drop};
  std::string address, device, shardCKey;
};

void startWithoutService(ControllerHarness& h, ServiceGone& gone) {
  createWallet(h);
  gone.address = h.model()["walletAddress"];
  gone.device = h.model()["shardAAddress"];
  h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
  gone.shardCKey = h.host.clipboard.at(0);
  auto settings = stackSettings();
  settings.walletServiceUrl = gone.down.url();
  h.start(settings);
  h.settle();
  h.unlock();
  ASSERT_TRUE(h.model()["hasWallet"]);
  ASSERT_EQ(h.model()["shardBStatus"], "unreachable");
}

void enterShardC(ControllerHarness& h, const std::string& key) {
  h.action("openEmergency");
  h.action("checkEmergencyKey", {{"key", key}});
  h.settle();
}

// The form filled and reviewed; the dialog's step after it.
std::string reviewEmergency(ControllerHarness& h, const std::string& asset, const std::string& to,
                            const std::string& amount) {
  h.setField("emergencyAsset", asset);
  h.setField("emergencyRecipient", to);
  h.setField("emergencyAmount", amount);
  h.action("reviewEmergency");
  h.settle();
  return h.model()["emergencyStep"];
}

TEST(controller_devstack, emergency_transfers_move_usdg_eth_and_everything_without_the_service) {
  ServiceGone gone;
  ControllerHarness h;
  ASSERT_NO_FATAL_FAILURE(startWithoutService(h, gone));
  devPost("/dev/fund", {{"address", gone.device}, {"eth", "0.5"}, {"usdg", "0"}});
  Chain chain;
  const std::size_t before = gone.down.connections();

  // Keys that are not this wallet's Shard C are refused before anything is signed.
  struct Refused {
    std::string key, sentence;
  };
  const Refused refused[] = {
      {wallet::ShardKey::create("recovery").privateKey().reveal().data(), chain::kNotShardC},
      {"0x1234", std::string(state::kNotAKeyText)},
  };
  for (const auto& r : refused) {
    enterShardC(h, r.key);
    EXPECT_EQ(h.model()["emergencyStep"], "key");
    EXPECT_EQ(h.model()["emergencyError"], r.sentence);
  }
  EXPECT_EQ(runBlocking(chain.reader.getNonce(std::string(wallet::kEntryPointV06), gone.address)),
            0);

  struct Case {
    std::string asset, amount, eth, usdg;  // at the recipient; "" for everything: all there was
  };
  const Case cases[] = {
      {"USDG", "2.5", "0", "2500000"},
      {"ETH", "0.01", "10000000000000000", "0"},
      {"everything", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset);
    const std::string to = freshAddress();
    enterShardC(h, gone.shardCKey);
    ASSERT_EQ(h.model()["emergencyStep"], "form") << h.model()["emergencyError"];
    ASSERT_EQ(reviewEmergency(h, c.asset, to, c.amount), "preview") << h.model()["emergencyError"];
    auto preview = h.model()["emergencyPreview"];
    EXPECT_EQ(preview["recipient"], to);
    EXPECT_EQ(preview["deviceAddress"], gone.device);
    EXPECT_NE(preview["deviceGasEth"], "0.000000");
    const std::string usdgBefore = chain.usdg(gone.address);
    h.action("confirmEmergency");
    h.settle();
    EXPECT_FALSE(h.model()["emergencyOpen"]);
    EXPECT_EQ(h.model()["emergencyPreview"], nullptr);
    auto sent = h.model()["transactions"][0];
    testing::waitForUserOp(chain.transport, sent["hash"]);
    if (c.asset == "everything") {
      EXPECT_EQ(chain.eth(gone.address), "0");
      EXPECT_EQ(chain.usdg(gone.address), "0");
      EXPECT_EQ(chain.usdg(to), usdgBefore);
      EXPECT_NE(chain.eth(to), "0");
    } else {
      EXPECT_EQ(chain.eth(to), c.eth);
      EXPECT_EQ(chain.usdg(to), c.usdg);
    }
    h.runFor(milliseconds(200));
    h.settle();
    EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed") << h.lastToast();
    if (c.asset != "everything") continue;
    // One operation moved both: a record of each, the one fee named once between them.
    const auto list = h.model()["transactions"];
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0]["hash"], list[1]["hash"]);
    EXPECT_EQ((std::set<std::string>{list[0]["asset"], list[1]["asset"]}),
              (std::set<std::string>{"ETH", "USDG"}));
    EXPECT_EQ(list[1]["status"], "confirmed");
    h.action("openTransfer", {{"id", list[1]["id"]}});
    EXPECT_EQ(h.model()["transferDetail"]["feeSharedWith"], list[0]["asset"]);
    h.action("closeTransfer");
  }
  EXPECT_EQ(gone.down.connections(), before) << "a request went to the wallet service";
}

TEST(controller_devstack, emergency_transfer_waits_for_the_device_key_to_be_funded) {
  VirtualClock clock;
  ServiceGone gone;
  ControllerHarness h;
  h.clock = &clock;
  ASSERT_NO_FATAL_FAILURE(startWithoutService(h, gone));
  Chain chain;
  const std::size_t before = gone.down.connections();
  const std::string to = freshAddress();
  enterShardC(h, gone.shardCKey);
  h.setField("emergencyAsset", "USDG");
  h.setField("emergencyRecipient", to);
  h.setField("emergencyAmount", "3");
  h.action("reviewEmergency");
  for (int i = 0; i < 100 && h.model()["emergencyStep"] != "funding"; ++i)
    h.runFor(milliseconds(50));
  ASSERT_EQ(h.model()["emergencyStep"], "funding") << h.model()["emergencyError"];
  EXPECT_EQ(h.model()["emergencyPreview"]["deviceAddress"], gone.device);
  EXPECT_EQ(h.model()["emergencyPreview"]["deviceBalanceEth"], "0.000000");
  EXPECT_TRUE(h.model()["emergencyQr"].is_string());

  devPost("/dev/fund", {{"address", gone.device}, {"eth", "0.5"}, {"usdg", "0"}});
  for (int i = 0; i < 200 && h.model()["emergencyStep"] != "preview"; ++i)
    h.runFor(milliseconds(50));
  ASSERT_EQ(h.model()["emergencyStep"], "preview");
  h.action("confirmEmergency");
  h.settle();
  testing::waitForUserOp(chain.transport, h.model()["transactions"][0]["hash"]);
  EXPECT_EQ(chain.usdg(to), "3000000");
  EXPECT_EQ(gone.down.connections(), before) << "a request went to the wallet service";
}

TEST(controller_devstack, the_exit_kit_holds_the_chains_facts_and_no_key) {
  struct Saver : state::FileSaver {
    std::string name, content;
    platform::Task<std::optional<std::string>> save(std::string suggested,
                                                    std::string text) override {
      name = suggested;
      content = text;
      co_return "/home/user/" + suggested;
    }
  } saver;
  ControllerHarness h;
  createWallet(h);
  h.controller->setFileSaver(&saver);
  h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
  const std::string shardCKey = h.host.clipboard.at(0);
  h.action("saveExitKit");
  h.settle();
  auto m = h.model();
  EXPECT_EQ(h.lastToast().substr(0, 28), "success|Exit Kit Saved|Saved") << h.lastToast();
  EXPECT_FALSE(m["exitKitSaving"]);
  EXPECT_EQ(saver.name.rfind("varkesto-exit-kit-", 0), 0u) << saver.name;
  for (const char* member : {"walletAddress", "shardAAddress", "shardBAddress", "shardCAddress"})
    EXPECT_NE(saver.content.find(m[member].get<std::string>()), std::string::npos) << member;
  EXPECT_NE(saver.content.find(state::kExitKitJsonMarker), std::string::npos);
  // No key: neither Shard C's nor the device key's, in any case.
  const std::string lower = wallet::lowerCase(saver.content);
  EXPECT_EQ(lower.find(wallet::lowerCase(shardCKey).substr(2)), std::string::npos);
  EXPECT_EQ(lower.find(wallet::lowerCase(*h.host.vault).substr(2)), std::string::npos);
}

TEST(controller_devstack, a_replaced_shard_c_the_old_key_fails_a_recovery_the_new_one_recovers) {
  Chain chain;
  PairedWallet paired;
  std::string newKey;
  {
    ControllerHarness h;
    ASSERT_NO_FATAL_FAILURE(createPairedWallet(h, paired));
    h.action("dismissBackup");  // copied: the first backup is confirmed
    ASSERT_TRUE(h.model()["backupSaved"]);
    h.action("replaceShardC");
    EXPECT_TRUE(h.model()["backupOpen"]);
    EXPECT_TRUE(h.model()["backupReplacing"]) << "the dialog says the key replaces the old one";
    h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
    newKey = h.host.clipboard.back();
    ASSERT_NE(newKey, paired.shardCKey);
    const std::string newAddress = wallet::privateKeyToAddress(newKey);
    // Nothing goes to the chain before the new key's backup is confirmed.
    EXPECT_NE(runBlocking(chain.reader.readShardC(paired.address)), newAddress);
    h.action("setUpTotp");  // 2FA never closes the new key's backup unconfirmed
    EXPECT_TRUE(h.model()["backupOpen"]);
    h.action("dismissBackup");
    h.settle();
    ASSERT_EQ(h.lastToast().rfind("success|Shard C Replaced|", 0), 0u) << h.lastToast();
    EXPECT_EQ(runBlocking(chain.reader.readShardC(paired.address)), newAddress);
    EXPECT_EQ(h.model()["shardCAddress"], newAddress);
    EXPECT_TRUE(h.model()["exitKitOutdated"]);
    EXPECT_FALSE(h.model()["shardCKeyHeld"]) << "the new key leaves memory once it is in force";
    h.action("resetWallet");
    h.action("confirmReset");
    h.settle();
  }
  {
    ControllerHarness h;  // another computer, with the old key
    recoverOn(h, paired, stackSettings());
    EXPECT_FALSE(h.model()["hasWallet"]);
    EXPECT_EQ(h.lastToast().rfind("error|Recovery Failed|", 0), 0u) << h.lastToast();
    std::printf("The old key's recovery: %s\n", h.lastToast().c_str());
  }
  // The service took the old key's code: the new key recovers with the next one.
  std::this_thread::sleep_for(std::chrono::seconds(30 - std::time(nullptr) % 30 + 1));
  paired.shardCKey = newKey;
  ControllerHarness h;
  recoverOn(h, paired, stackSettings());
  EXPECT_EQ(h.lastToast(),
            "success|Wallet Recovered|Account recovered and authorized on this device.");
  EXPECT_TRUE(h.model()["hasWallet"]);
}

}  // namespace
}  // namespace varkesto::testing
