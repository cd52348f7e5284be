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
#include "tests/chain/chain_node.hpp"
#include "tests/state/controller_harness.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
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

struct Chain {
  chain::RpcTransport transport{stackSettings().chainRpcUrl};
  chain::ChainReader reader{transport};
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

void send(ControllerHarness& h, const std::string& asset, const std::string& to,
          const std::string& amount) {
  h.action("openSend");
  h.setField("selectedAsset", asset);
  h.setField("sendRecipient", to);
  h.setField("sendAmount", amount);
  h.action("reviewTransfer");
  h.settle();
  ASSERT_EQ(h.model()["sendStep"], "preview") << h.lastToast();
  h.action("confirmTransfer");
  h.settle();
  ASSERT_EQ(h.lastToast(), "success|Transfer Complete|Sent " + amount + " " + asset + " to " +
                               to.substr(0, 6) + "..." + to.substr(to.size() - 4));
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
  send(h, "ETH", to, "0.02");  // a later operation needs the account's next nonce
  EXPECT_EQ(chain.eth(to), "30000000000000000");
  EXPECT_EQ(chain.usdg(to), "2500000");
  // The three sends, and the registration's USDG found in the token's logs.
  EXPECT_EQ(countOf(h, "send"), 3);
  EXPECT_EQ(countOf(h, "receive"), 1);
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
  std::string address, shardCKey, secret;
  {
    ControllerHarness h;
    createWallet(h);
    address = h.model()["walletAddress"];
    h.action("setUpTotp");
    h.settle();
    ASSERT_TRUE(h.model()["totpSecret"].is_string()) << h.lastToast();
    secret = h.model()["totpSecret"];
    h.setField("pairingCode", devstack::totpCode(secret, std::time(nullptr)));
    h.action("confirmTotpPairing");
    h.settle();
    ASSERT_TRUE(h.model()["totpEnrolled"]) << h.lastToast();
    h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
    shardCKey = h.host.clipboard.at(0);
    send(h, "ETH", freshAddress(), "0.01");  // the recovery then needs nonce 1
    h.action("resetWallet");
    h.settle();
    ASSERT_FALSE(h.model()["hasWallet"]);
  }
  ControllerHarness h;  // another computer: a fresh data directory and vault
  h.start(stackSettings());
  h.settle();
  h.setField("recoverAddress", address);
  h.setField("recoverKey", shardCKey);
  h.setField("recoverCode", devstack::totpCode(secret, std::time(nullptr)));
  h.action("recoverAccount");
  h.settle();
  ASSERT_EQ(h.lastToast(),
            "success|Wallet Recovered|Account recovered and authorized on this device.");
  auto lower = address;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(h.model()["walletAddress"], lower);
  EXPECT_NE(h.model()["shardBAddress"], std::string(wallet::kZeroAddress));
  std::string to = freshAddress();
  send(h, "USDG", to, "1");
  EXPECT_EQ(chain.usdg(to), "1000000");

  h.start(stackSettings());  // a restart finds the recovered wallet
  h.settle();
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_EQ(h.model()["walletAddress"], lower);
  // The send from this computer, and what the chain says the wallet received: its registration's
  // USDG (the first computer's ETH send left no log to find).
  EXPECT_EQ(countOf(h, "send"), 1);
  EXPECT_EQ(countOf(h, "receive"), 1);
}

}  // namespace
}  // namespace varkesto::testing
