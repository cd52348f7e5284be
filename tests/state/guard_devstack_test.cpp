// The poisoning guard and incoming ETH on the real dev chain: a zero-value transferFrom planted
// from a contact's address and from a look-alike of it, a plain ETH send and one made by a
// contract's internal call, each seen within one refresh.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "chain/rpc_transport.hpp"
#include "state/notifier.hpp"
#include "tests/chain/chain_node.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/stack_wallet.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/private_key.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using platform::runBlocking;

struct FakeNotifier : state::Notifier {
  std::vector<state::DesktopNotification> shown;
  void notify(const state::DesktopNotification& n) override { shown.push_back(n); }
};

// A sender of the test's own: a fresh address with test ETH, sent from by impersonation.
struct Sender {
  chain::RpcTransport node{stackSettings().chainRpcUrl};
  std::string address = wallet::addressOf(wallet::PrivateKey::generate());

  Sender() {
    fundEth(node, address, wallet::Uint256("10000000000000000000"));
    runBlocking(node.request("anvil_impersonateAccount", json::array({address})));
  }
  json send(json tx) {
    tx["from"] = address;
    tx["maxFeePerGas"] = "0x174876e800";  // far above any base fee a test raises to
    std::string hash = runBlocking(node.request("eth_sendTransaction", json::array({tx})))
                           .result.get<std::string>();
    auto receipt = waitForReceipt(node, hash);
    EXPECT_EQ(receipt["status"], "0x1") << receipt.dump();
    return receipt;
  }
};

// Shares the first and last three hex digits with `address`, and nothing between.
std::string lookAlikeOf(const std::string& address) {
  std::string alike = wallet::lowerCase(address);
  for (std::size_t i = 5; i < 39; ++i) alike[i] = alike[i] == 'e' ? 'f' : 'e';
  return alike;
}

void refresh(ControllerHarness& h) {
  h.controller->setWindowState(false, false);
  h.controller->setWindowState(true, false);
  h.settle();
}

const json* rowWhere(const json& list, const std::string& asset, const std::string& from,
                     const std::string& amount) {
  for (const auto& t : list)
    if (t["type"] == "receive" && t["asset"] == asset && t["amount"] == amount &&
        wallet::lowerCase(t["counterparty"].get<std::string>()) == wallet::lowerCase(from))
      return &t;
  return nullptr;
}

void createWallet(ControllerHarness& h, FakeNotifier& notes) {
  h.start(stackSettings());
  h.controller->setNotifier(&notes);
  h.settle();
  h.action("createAccount");
  h.settle();
  ASSERT_TRUE(h.model()["hasWallet"]) << h.lastToast();
  refresh(h);  // the first reading fills the past
}

json previewCheck(ControllerHarness& h, const std::string& recipient) {
  h.action("openSend");
  h.setField("selectedAsset", "USDG");
  h.setField("sendRecipient", recipient);
  h.setField("sendAmount", "1");
  h.action("reviewTransfer");
  h.settle();
  EXPECT_EQ(h.model()["sendStep"], "preview") << h.lastToast();
  json check = h.model()["recipientCheck"];
  h.setField("sendOpen", false);
  return check;
}

TEST(guard_devstack, planted_zero_transfers_stay_hidden_unknown_and_silent) {
  ControllerHarness h;
  FakeNotifier notes;
  createWallet(h, notes);
  std::string wallet = h.model()["walletAddress"];
  std::string contact = wallet::addressOf(wallet::PrivateKey::generate());
  std::string alike = lookAlikeOf(contact);
  h.action("editContact", {{"address", contact}});
  h.setField("contactName", "Landlord");
  h.action("saveContact");
  ASSERT_EQ(h.model()["addressBook"].size(), 1u);

  // Anyone may move 0 from anyone: no allowance is needed for nothing.
  Sender attacker;
  static const wallet::AbiFunction transferFrom{
      "transferFrom",
      {wallet::AbiType::Address, wallet::AbiType::Address, wallet::AbiType::Uint256}};
  for (const auto& from : {contact, alike})
    attacker.send(
        {{"to", std::string(wallet::kUsdgAddress)},
         {"data", wallet::encodeFunctionCall(transferFrom, {from, wallet, wallet::Uint256(0)})}});
  refresh(h);

  auto m = h.model();
  const json* fromContact = rowWhere(m["transactions"], "USDG", contact, "0");
  const json* fromAlike = rowWhere(m["transactions"], "USDG", alike, "0");
  ASSERT_TRUE(fromContact && fromAlike) << m["transactions"].dump();
  EXPECT_NE(std::find(m["smallTransfers"].begin(), m["smallTransfers"].end(), (*fromContact)["id"]),
            m["smallTransfers"].end());
  EXPECT_NE(std::find(m["smallTransfers"].begin(), m["smallTransfers"].end(), (*fromAlike)["id"]),
            m["smallTransfers"].end());
  EXPECT_TRUE(notes.shown.empty()) << notes.shown[0].title << " / " << notes.shown[0].body;

  // The planted sender is no known address: its look-alike warning names the contact, and the
  // contact itself is not flagged as a look-alike of the plant.
  auto check = previewCheck(h, alike);
  EXPECT_EQ(check["firstTime"], true);
  ASSERT_TRUE(check["lookAlike"].is_object()) << check.dump();
  EXPECT_EQ(wallet::lowerCase(check["lookAlike"]["address"].get<std::string>()),
            wallet::lowerCase(contact));
  EXPECT_EQ(check["lookAlike"]["name"], "Landlord");
  check = previewCheck(h, contact);
  EXPECT_EQ(check["name"], "Landlord");
  EXPECT_TRUE(check["lookAlike"].is_null()) << check.dump();
  // Nor is it suggested.
  h.setField("sendRecipient", alike.substr(0, 8));
  EXPECT_TRUE(h.model()["recipientSuggestions"].empty())
      << h.model()["recipientSuggestions"].dump();
}

TEST(guard_devstack, plain_and_internal_eth_become_receive_rows_within_one_refresh) {
  ControllerHarness h;
  FakeNotifier notes;
  createWallet(h, notes);
  std::string wallet = h.model()["walletAddress"];
  Sender sender;
  sender.send({{"to", wallet}, {"value", "0x6f05b59d3b20000"}});  // 0.5 ETH

  // A forwarder: CALL(gas, calldataload(0), callvalue, 0, 0, 0, 0), deployed by the sender.
  const std::string runtime =
      "600060006000600034600035"
      "5af100";
  auto deployed = sender.send({{"data", "0x600f600c600039600f6000f3" + runtime}});
  std::string forwarder = deployed["contractAddress"];
  std::string word = std::string(24, '0') + wallet::lowerCase(wallet).substr(2);
  sender.send({{"to", forwarder}, {"value", "0x429d069189e0000"}, {"data", "0x" + word}});  // 0.3

  refresh(h);
  auto list = h.model()["transactions"];
  const json* plain = rowWhere(list, "ETH", sender.address, "0.5");
  const json* internal = rowWhere(list, "ETH", forwarder, "0.3");
  ASSERT_TRUE(plain) << list.dump();
  ASSERT_TRUE(internal) << list.dump();
  EXPECT_EQ((*plain)["status"], "confirmed");
  EXPECT_EQ((*plain)["id"], "rx-eth-" + (*plain)["hash"].get<std::string>());
  EXPECT_EQ((*internal)["id"].get<std::string>().rfind(
                "rx-eth-" + (*internal)["hash"].get<std::string>() + "-", 0),
            0u);
  EXPECT_EQ(h.model()["explorerReachable"], true);

  // Another refresh lists them again; they are kept once.
  auto count = list.size();
  refresh(h);
  EXPECT_EQ(h.model()["transactions"].size(), count);
}

}  // namespace
}  // namespace varkesto::testing
