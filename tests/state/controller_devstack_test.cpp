// The controller against the dev stack: a real chain with the EntryPoint v0.6, the dev wallet
// service and its bundler. A transfer counts when the recipient's balance on the chain moves.
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "chain/chain_reader.hpp"
#include "chain/rpc_transport.hpp"
#include "devstack/wallet_service/totp.hpp"
#include "platform/http.hpp"
#include "state/pending_nonces.hpp"
#include "tests/chain/chain_node.hpp"
#include "tests/platform/forwarding_proxy.hpp"
#include "tests/state/controller_harness.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/private_key.hpp"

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

state::Settings stackSettings() {
  auto s = stack();
  return {.walletServiceUrl = s["walletService"],
          .chainRpcUrl = s["chainRpc"],
          .explorerUrl = s["explorer"],
          .priceServiceUrl = s["priceService"],
          .websiteUrl = "https://maker.test",
          .socialUrl = "https://social.test/maker"};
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

void createWallet(ControllerHarness& h) {
  h.start(stackSettings());
  h.settle();
  h.action("createAccount");
  h.settle();
  ASSERT_TRUE(h.model()["hasWallet"]) << h.lastToast();
}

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
  ASSERT_EQ(h.lastToast(), expected.empty() ? completeToast(asset, to, amount) : expected);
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

TEST(controller_devstack, bundler_error_sends_a_direct_transaction) {
  ControllerHarness h;
  createWallet(h);
  std::string device = h.model()["shardAAddress"];
  devPost("/dev/fund", {{"address", device}, {"eth", "0.5"}, {"usdg", "0"}});
  devPost("/dev/bundler-failures", {{"count", 1},
                                    {"status", 500},
                                    {"body", "BUNDLER_ERROR"},
                                    {"sender", h.model()["walletAddress"]}});
  Chain chain;
  std::string to = freshAddress();
  send(h, "ETH", to, "0.01");
  std::string hash = h.model()["transactions"][0]["hash"];
  testing::waitForReceipt(chain.transport, hash);  // answered before anvil mines it
  EXPECT_EQ(chain.eth(to), "10000000000000000");
  auto tx = runBlocking(chain.transport.request("eth_getTransactionByHash", json::array({hash})));
  EXPECT_EQ(wallet::checksumAddress(tx.result["from"].get<std::string>()), device);
}

TEST(controller_devstack, pair_reset_recover_elsewhere_send_and_restart) {
  Chain chain;
  PairedWallet paired;
  {
    ControllerHarness h;
    ASSERT_NO_FATAL_FAILURE(createPairedWallet(h, paired));
    send(h, "ETH", freshAddress(), "0.01");  // the recovery then needs nonce 1
    chain.waitFor(h, 0);
    h.action("resetWallet");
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
  EXPECT_EQ(state::readPendingNonces((*h.store), address).size(), 1u);  // the transfer's alone

  h.start(stackSettings());  // a restart finds the recovered wallet
  h.settle();
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_EQ(h.model()["walletAddress"], address);
  // The send from this computer, and what the chain says the wallet received: its registration's
  // USDG and ETH (the first computer's ETH send went out, so it is not found).
  EXPECT_EQ(countOf(h, "send"), 1);
  EXPECT_EQ(countOf(h, "receive"), 2);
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
  pending = state::readPendingNonces((*h.store), address);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].nonce, 1);
  chain.waitFor(h, 0);
  EXPECT_EQ(chain.usdg(to), "1000000");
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
  ASSERT_TRUE(h.model()["hasWallet"]);
  proxy.dropAnswers("/v1/bundler/userop", 1);
  Chain chain;
  std::string to = freshAddress();
  send(h, "ETH", to, "0.01");
  EXPECT_EQ(proxy.dropped(), 1);
  EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
  EXPECT_EQ(chain.eth(to), "10000000000000000");  // once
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
  ::testing::internal::GetCapturedStderr();
  auto record = h.model()["transactions"][0];
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(h.lastToast().substr(0, 21), "error|Transfer Failed") << h.lastToast();
  EXPECT_EQ(chain.eth(to), "0");
  // The chain's own word: the EntryPoint logged the operation with success false.
  auto logs = runBlocking(chain.transport.request(
      "eth_getLogs", json::array({{{"address", std::string(wallet::kEntryPointV06)},
                                   {"fromBlock", "0x0"},
                                   {"topics", json::array({nullptr, record["hash"]})}}})));
  ASSERT_FALSE(logs.result.empty());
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
  EXPECT_EQ(h.store->get(state::kApiKeyKey), body["apiKey"].get<std::string>());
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
            wallet::lowerCase(wallet::privateKeyToAddress(*h.host.vault)));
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

}  // namespace
}  // namespace varkesto::testing
