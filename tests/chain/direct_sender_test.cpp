/*
 * Checks which requests the direct sender makes, and what it signs, against a scripted local node.
 * Each test gives the node its answers, sends ETH or USDG through a DirectSender, then inspects
 * the methods and parameters the node recorded. The expected transaction is signed in the test
 * with the same fixed key and compared with the broadcast as hex, so a change in any signed field
 * shows. Failures are checked both by their message and by how far the request sequence got. The
 * tests cover the filled path, the six-step fallback, refusals of addresses and fills, and the
 * rounding of the raised fee.
 */
#include "chain/direct_sender.hpp"

#include <algorithm>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/test_server.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"

namespace varkesto::chain {
namespace {

using platform::runBlocking;
using ::testing::HasSubstr;
using varkesto::testing::Reply;
using varkesto::testing::TestServer;
using wallet::Uint256;

// The letter case is the address checksum and matters: a later test changes one letter's case and
// expects a refusal.
const std::string kTo = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const std::string kHash = "0x" + std::string(64, 'b');
// The JSON-RPC code -32601 is what sends the sender to its fallbacks; the other refusals in these
// tests make it fail instead.
const std::string kNotFound = R"({"code":-32601,"message":"the method does not exist"})";

// A fixed key, so the tests can sign the expected transaction themselves and compare the hex.
wallet::PrivateKey deviceKey() {
  return wallet::PrivateKey::fromHex(
      "0x4646464646464646464646464646464646464646464646464646464646464646");
}

/// A node answering each method with a result or an error object (JSON texts); any other method
/// is unknown (-32601).
struct ScriptedNode {
  // A script entry is the JSON text of the result, so strings carry their own quotes. The prefix
  // "error:" places the rest under "error" instead, and the bare text 503 gives an HTTP failure
  // without a body. For example, the entry "0x7" with its quotes is sent as
  // {"jsonrpc":"2.0","id":1,"result":"0x7"}.
  explicit ScriptedNode(std::map<std::string, std::string> script)
      : answers(std::move(script)), server([this](const testing::RecordedRequest& r) {
          Json request = Json::parse(r.body);
          std::string method = request["method"];
          methods.push_back(method);
          // Keeps only the latest parameters of each method, so a test that calls the same method
          // twice must check the first call before making the second.
          params[method] = request.contains("params") ? request["params"].dump() : "";
          auto it = answers.find(method);
          std::string answer = it == answers.end() ? "error:" + kNotFound : it->second;
          bool error = answer.rfind("error:", 0) == 0;
          // Cuts the six characters of "error:" and leaves the JSON error object.
          if (error) answer = answer.substr(6);
          if (answer == "503") return Reply{.status = 503};
          return Reply{.body = R"({"jsonrpc":"2.0","id":1,")" +
                               std::string(error ? "error" : "result") + "\":" + answer + "}",
                       .headers = {{"Content-Type", "application/json"}}};
        }) {}
  std::map<std::string, std::string> answers;
  std::vector<std::string> methods;
  std::map<std::string, std::string> params;
  // Last, because its handler uses the three members above: they are built before it starts and
  // destroyed after it stops.
  TestServer server;
};

TEST(direct_sender, fills_signs_and_broadcasts_by_the_table) {
  // One transfer of 1000 units, in wei or USDG, against one script. The method list is exact and
  // ordered, for failing cases too.
  struct Case {
    const char* name;
    bool usdg;
    std::map<std::string, std::string> script;
    std::vector<std::string> methods;
    std::optional<Transaction> expected;  // nullopt: the operation fails
    std::string estimate;                 // the estimate's params, when one is made
    std::string inError;
  };
  // The fee cap 0x65 is 101, and 101 x 1.2 = 121.2 is signed as 121. The fill leaves out from, to
  // and value, which the sender accepts. Its "raw" member must not be what gets broadcast.
  const std::string fill2 =
      R"({"raw":"0x02","tx":{"type":"0x2","chainId":"0x1237","nonce":"0x5","gas":"0x5208",)"
      R"("maxFeePerGas":"0x65","maxPriorityFeePerGas":"0x7","gasPrice":"0x65"}})";
  const std::string fill0 =
      R"({"tx":{"type":"0x0","chainId":"0x1237","nonce":"0x1","gas":"0x5208","gasPrice":"0x65"}})";
  const std::string send = '"' + kHash + '"';
  const std::string from = wallet::addressOf(deviceKey());
  const std::vector<std::string> sixSteps = {"eth_fillTransaction",  "eth_getTransactionCount",
                                             "eth_getBlockByNumber", "eth_maxPriorityFeePerGas",
                                             "eth_estimateGas",      "eth_sendRawTransaction"};
  // The two variants are cut from the six steps by index. eth_gasPrice goes in at 4, right after
  // the priority fee request at 3. Erasing index 3 then leaves the legacy order, where the gas
  // price follows the block directly.
  std::vector<std::string> viaGasPrice = sixSteps;
  viaGasPrice.insert(viaGasPrice.begin() + 4, "eth_gasPrice");
  std::vector<std::string> legacySteps = viaGasPrice;
  legacySteps.erase(legacySteps.begin() + 3);
  // The answers for a full six-step run. There is no eth_fillTransaction entry, so the node
  // refuses it as unknown and the fallback starts.
  const std::map<std::string, std::string> steps = {
      {"eth_getTransactionCount", R"("0x3")"},
      {"eth_getBlockByNumber", R"({"number":"0x10","baseFeePerGas":"0x64"})"},
      {"eth_maxPriorityFeePerGas", R"("0x7")"},
      {"eth_estimateGas", R"("0x5208")"},
      {"eth_sendRawTransaction", send}};
  // Replaces or adds answers on a copy of the base steps. It cannot remove a method; to make one
  // unknown, script kNotFound for it.
  auto with = [&](std::map<std::string, std::string> changes) {
    auto script = steps;
    for (auto& [k, v] : changes) script[k] = v;
    return script;
  };
  // Fills in the chain id and recipient shared by the ETH cases. The USDG case builds its
  // transaction itself, because there the recipient is the token contract and kTo sits inside the
  // call data.
  auto tx = [&](Transaction t) {
    t.chainId = 4663;
    t.to = kTo;
    return t;
  };
  using T = Transaction::Type;
  // On the six steps the fee cap is the base fee x 1.2 plus the priority fee: 100 gives 120 + 7 =
  // 127, or 0x7f. Without a priority method the priority is the gas price minus the base fee: 110
  // - 100 = 10 gives 130, while 80 is below 100 and counts as 0, giving 120. Without a base fee
  // the gas price itself is raised, 100 to 120.
  const Case cases[] = {
      {"node fills a type 2 transaction: fee cap x 1.2, priority unchanged",
       false,
       {{"eth_fillTransaction", fill2}, {"eth_sendRawTransaction", send}},
       {"eth_fillTransaction", "eth_sendRawTransaction"},
       tx({.nonce = 5,
           .gasLimit = 21000,
           .maxFeePerGas = 121,
           .maxPriorityFeePerGas = 7,
           .value = 1000}),
       "",
       ""},
      {"node fills a legacy transaction",
       false,
       {{"eth_fillTransaction", fill0}, {"eth_sendRawTransaction", send}},
       {"eth_fillTransaction", "eth_sendRawTransaction"},
       tx({.type = T::Legacy, .nonce = 1, .gasLimit = 21000, .gasPrice = 121, .value = 1000}),
       "",
       ""},
      {"node without eth_fillTransaction: six steps, base fee 100 and priority 7 give 127", false,
       steps, sixSteps,
       tx({.nonce = 3,
           .gasLimit = 21000,
           .maxFeePerGas = 127,
           .maxPriorityFeePerGas = 7,
           .value = 1000}),
       R"([{"from":")" + from +
           R"(","maxFeePerGas":"0x7f","maxPriorityFeePerGas":"0x7","nonce":"0x3","to":")" + kTo +
           R"(","value":"0x3e8"}])",
       ""},
      {"no eth_maxPriorityFeePerGas: gas price 110 minus base fee", false,
       with({{"eth_maxPriorityFeePerGas", "error:" + kNotFound}, {"eth_gasPrice", R"("0x6e")"}}),
       viaGasPrice,
       tx({.nonce = 3,
           .gasLimit = 21000,
           .maxFeePerGas = 130,
           .maxPriorityFeePerGas = 10,
           .value = 1000}),
       "", ""},
      {"gas price below the base fee: priority 0", false,
       with({{"eth_maxPriorityFeePerGas", "error:" + kNotFound}, {"eth_gasPrice", R"("0x50")"}}),
       viaGasPrice,
       tx({.nonce = 3,
           .gasLimit = 21000,
           .maxFeePerGas = 120,
           .maxPriorityFeePerGas = 0,
           .value = 1000}),
       "", ""},
      {"no base fee: legacy with gas price x 1.2", false,
       with({{"eth_getBlockByNumber", R"({"number":"0x10"})"}, {"eth_gasPrice", R"("0x64")"}}),
       legacySteps,
       tx({.type = T::Legacy, .nonce = 3, .gasLimit = 21000, .gasPrice = 120, .value = 1000}),
       R"([{"from":")" + from + R"(","gasPrice":"0x78","nonce":"0x3","to":")" + kTo +
           R"(","value":"0x3e8"}])",
       ""},
      {"USDG on the six steps", true, steps, sixSteps,
       Transaction{.chainId = 4663,
                   .nonce = 3,
                   .gasLimit = 21000,
                   .maxFeePerGas = 127,
                   .maxPriorityFeePerGas = 7,
                   .to = std::string(wallet::kUsdgAddress),
                   .data = wallet::hexToBytes(
                       wallet::encodeFunctionCall(wallet::abi::transfer, {kTo, Uint256(1000)}))},
       R"([{"data":")" + wallet::encodeFunctionCall(wallet::abi::transfer, {kTo, Uint256(1000)}) +
           R"(","from":")" + from +
           R"(","maxFeePerGas":"0x7f","maxPriorityFeePerGas":"0x7","nonce":"0x3","to":")" +
           std::string(wallet::kUsdgAddress) + R"("}])",
       ""},
      {"fill refused with code 3: the call would revert",
       true,
       {{"eth_fillTransaction",
         R"(error:{"code":3,"message":"execution reverted: custom error 0xf4d678b8","data":"0xf4d678b8"})"}},
       {"eth_fillTransaction"},
       std::nullopt,
       "",
       "execution reverted"},
      {"fill refused: gas required exceeds allowance",
       false,
       {{"eth_fillTransaction",
         R"x(error:{"code":-32000,"message":"gas required exceeds allowance (0)"})x"}},
       {"eth_fillTransaction"},
       std::nullopt,
       "",
       "gas required exceeds allowance"},
      {"estimate refused on the six steps",
       false,
       with({{"eth_estimateGas",
              R"(error:{"code":-32000,"message":"insufficient funds for transfer"})"}}),
       {sixSteps.begin(), sixSteps.end() - 1},
       std::nullopt,
       "",
       "insufficient funds"},
      {"broadcast refused: sent once",
       false,
       {{"eth_fillTransaction", fill2}, {"eth_sendRawTransaction", "503"}},
       {"eth_fillTransaction", "eth_sendRawTransaction"},
       std::nullopt,
       "",
       "503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node(c.script);
    RpcTransport transport(node.server.baseUrl());
    DirectSender sender(deviceKey(), transport);
    // Either outcome is checked against `expected`: a hash where a failure was due, or a
    // ChainError where a transaction was due, fails the case.
    try {
      std::string hash = c.usdg ? runBlocking(sender.writeContractTransfer(
                                      std::string(wallet::kUsdgAddress), kTo, 1000))
                                : runBlocking(sender.sendTransaction(kTo, 1000));
      EXPECT_TRUE(c.expected) << "no failure";
      EXPECT_EQ(hash, kHash);
    } catch (const ChainError& e) {
      EXPECT_FALSE(c.expected) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(c.inError));
    }
    // For failures this shows where the sender stopped. A refused estimate leaves no broadcast,
    // and a broadcast answered with 503 appears once, so it was not retried.
    EXPECT_EQ(node.methods, c.methods);
    if (!c.estimate.empty()) {
      // Compared as text, so the member order counts; the expected objects list their members
      // alphabetically.
      EXPECT_EQ(node.params["eth_estimateGas"], c.estimate);
    }
    if (c.expected) {
      // Only eth_sendRawTransaction's single parameter is compared, which covers nonce, gas, fees,
      // recipient, value and data at once.
      EXPECT_EQ(node.params["eth_sendRawTransaction"],
                "[\"" + wallet::bytesToHex(signTransaction(*c.expected, deviceKey())) + "\"]");
    }
  }
}

TEST(direct_sender, fill_call_objects_name_the_sender_and_the_transfer) {
  // With an empty script each method is unknown, so both transfers fail after the fill and its
  // fallback. The parameters are recorded all the same, and they are what this test reads.
  ScriptedNode node({});
  RpcTransport transport(node.server.baseUrl());
  DirectSender sender(deviceKey(), transport);
  EXPECT_THROW(runBlocking(sender.sendTransaction(kTo, 5)), ChainError);
  EXPECT_EQ(node.params["eth_fillTransaction"],
            R"([{"from":")" + sender.address() + R"(","to":")" + kTo + R"(","value":"0x5"}])");
  EXPECT_THROW(runBlocking(sender.writeContractTransfer(std::string(wallet::kUsdgAddress), kTo, 5)),
               ChainError);
  // This overwrote the ETH call's parameters. A token transfer names the contract as "to", carries
  // the recipient and amount in "data", and has no "value".
  EXPECT_EQ(node.params["eth_fillTransaction"],
            R"([{"data":")" + wallet::encodeFunctionCall(wallet::abi::transfer, {kTo, Uint256(5)}) +
                R"(","from":")" + sender.address() + R"(","to":")" +
                std::string(wallet::kUsdgAddress) + R"("}])");
}

TEST(direct_sender, refused_address_sends_nothing) {
  ScriptedNode node({});
  RpcTransport transport(node.server.baseUrl());
  DirectSender sender(deviceKey(), transport);
  // This is kTo with one C in lower case, so the mixed-case checksum no longer holds. The length
  // and digits are otherwise valid.
  EXPECT_THROW(runBlocking(sender.sendTransaction("0x70997970c51812dc3A010C7d01b50e0d17dc79C8", 1)),
               ChainError);
  EXPECT_THROW(runBlocking(sender.writeContractTransfer("0x5fc5", kTo, 1)), ChainError);
  // Here the bad address is the recipient inside the call data; the test requires an exception but
  // does not fix its type.
  EXPECT_ANY_THROW(
      runBlocking(sender.writeContractTransfer(std::string(wallet::kUsdgAddress), "0x12", 1)));
  EXPECT_TRUE(node.methods.empty());
}

// The sender compares a fill with the transfer it was asked for and with a fee limit before
// signing. The limit applies to the node's own numbers, ahead of the x 1.2 raise: 0xb2d05e00 is
// exactly 3 gwei and passes, while 0xb2d05e01 is one wei more and is refused.
TEST(direct_sender, a_foreign_fill_is_refused_before_anything_is_signed) {
  // The fee feed says 1 gwei; a fill may ask up to three times that.
  const double feed = 1e9;
  const std::string from = wallet::addressOf(deviceKey());
  const std::string other = "0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC";
  // Builds a fill with valid chain id and fees, to which a case appends the members it wants to
  // vary. The text passed in must start with a comma, or be empty.
  auto fill = [](std::string members) {
    return R"({"tx":{"type":"0x2","chainId":"0x1237","nonce":"0x1","gas":"0x5208",)"
           R"("maxFeePerGas":"0xb2d05e00","maxPriorityFeePerGas":"0x1")" +
           members + "}}";
  };
  struct Case {
    const char* name;
    std::string fill;
    // Matched directly behind the fixed opening of the error message, so it must be the first
    // reason given, not just one found somewhere in the text.
    std::string refusal;           // empty: signed and broadcast
    // Consulted when the cap exceeds the feed's limit. 0x12a05f200 is 5 gwei, so the limit becomes
    // 15 gwei and a cap of 0x1405ffdc0, or 5.375 gwei, passes although it is above the feed's 3.
    std::string gasPriceNow = "";  // the node's eth_gasPrice; empty: it does not answer
  } cases[] = {
      {"the transfer as asked",
       fill(R"(,"from":")" + from + R"(","to":")" + kTo + R"(","value":"0x5","input":"0x")"), ""},
      {"legacy for chain id 1 at 120,000 gwei",
       R"({"tx":{"type":"0x0","chainId":"0x1","nonce":"0x1","gas":"0x5208","gasPrice":"0x6d23ad5f800"}})",
       "it is for chain id 1, not 4663."},
      {"another sender", fill(R"(,"from":")" + other + R"(")"),
       "it is sent from 0x3c44cdddb6a900fa2b585dd299e03d12fa4293bc, not from the device key"},
      {"another recipient", fill(R"(,"to":")" + other + R"(")"), "its recipient"},
      {"another value", fill(R"(,"value":"0x6")"), "its value is not the transfer's 0x5 wei."},
      {"added data", fill(R"(,"input":"0xa9059cbb")"), "its data is not the transfer's."},
      {"a fee cap far above the feed",
       R"({"tx":{"type":"0x2","chainId":"0x1237","nonce":"0x1","gas":"0x5208",)"
       R"("maxFeePerGas":"0xb2d05e01","maxPriorityFeePerGas":"0x1"}})",
       "its maxFeePerGas of 0xb2d05e01 wei is more than 3 times the network gas price."},
      {"a priority fee far above the feed",
       R"({"tx":{"type":"0x2","chainId":"0x1237","nonce":"0x1","gas":"0x5208",)"
       R"("maxFeePerGas":"0x1","maxPriorityFeePerGas":"0x6d23ad5f800"}})",
       "its maxPriorityFeePerGas"},
      {"a fee cap above the feed but within the gas price now (the base fee rose)",
       R"({"tx":{"type":"0x2","chainId":"0x1237","nonce":"0x1","gas":"0x5208",)"
       R"("maxFeePerGas":"0x1405ffdc0","maxPriorityFeePerGas":"0x1"}})",
       "", R"("0x12a05f200")"},
      {"a fee cap far above the gas price now too",
       R"({"tx":{"type":"0x2","chainId":"0x1237","nonce":"0x1","gas":"0x5208",)"
       R"("maxFeePerGas":"0x6d23ad5f800","maxPriorityFeePerGas":"0x1"}})",
       "its maxFeePerGas of 0x6d23ad5f800 wei", R"("0x12a05f200")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> answers{{"eth_fillTransaction", c.fill},
                                               {"eth_sendRawTransaction", '"' + kHash + '"'}};
    // Left out of the script otherwise, so the node answers -32601 and the refusal rests on the
    // feed alone.
    if (!c.gasPriceNow.empty()) answers["eth_gasPrice"] = c.gasPriceNow;
    ScriptedNode node(answers);
    RpcTransport transport(node.server.baseUrl());
    DirectSender sender(deviceKey(), transport, feed);
    try {
      EXPECT_EQ(runBlocking(sender.sendTransaction(kTo, 5)), kHash);
      EXPECT_EQ(c.refusal, "");
      // The last request is checked rather than the whole list, since a gas price query may come
      // between the fill and the broadcast.
      EXPECT_EQ(node.methods.back(), "eth_sendRawTransaction");
    } catch (const ChainError& e) {
      EXPECT_EQ(e.kind(), ChainError::Kind::Invalid);
      EXPECT_THAT(e.what(), HasSubstr("Refused the node's filled transaction: " + c.refusal));
      EXPECT_NE(c.refusal, "") << e.what();
      // Nothing broadcast: at most the gas price asked again.
      EXPECT_EQ(node.methods.front(), "eth_fillTransaction");
      // The refusal must come before the broadcast, even though the node would have accepted one.
      EXPECT_EQ(std::count(node.methods.begin(), node.methods.end(), "eth_sendRawTransaction"), 0);
    }
  }
}

// The fee grows by a fifth in whole wei and the fraction is cut, not rounded: 101 gives 121.2 and
// becomes 121, 9 gives 10.8 and becomes 10.
TEST(direct_sender, raised_fee_drops_the_remainder) {
  EXPECT_EQ(raisedFee(100), 120);
  EXPECT_EQ(raisedFee(101), 121);
  EXPECT_EQ(raisedFee(9), 10);
  EXPECT_EQ(raisedFee(0), 0);
}

}  // namespace
}  // namespace varkesto::chain
