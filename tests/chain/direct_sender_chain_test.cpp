// The direct sender against real nodes: the dev stack's anvil (which fills transactions), the
// same chain behind a proxy that refuses eth_fillTransaction, and a pre-London anvil.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chain/chain_reader.hpp"
#include "chain/direct_sender.hpp"
#include "tests/chain/chain_node.hpp"
#include "tests/platform/test_server.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"

namespace varkesto::chain {
namespace {

using platform::runBlocking;
using ::testing::HasSubstr;
using varkesto::testing::Reply;
using varkesto::testing::TestServer;
using wallet::Uint256;

const std::string kUsdg(wallet::kUsdgAddress);
// Wei in one ether; amounts below are fractions or multiples of it.
const Uint256 kEther("1000000000000000000");

/// Passes every request on to `upstream` and notes the methods it saw and the last filled
/// transaction it passed back. With `refuseFill` it refuses eth_fillTransaction as a node without
/// the method does (-32601).
struct NodeProxy {
  // The handler captures `this`, so the proxy must stay where it was built. The upstream URL is
  // captured by value and outlives the constructor's argument.
  NodeProxy(std::string upstream, bool refuseFill)
      : server([this, upstream, refuseFill](const testing::RecordedRequest& r) {
          std::string method = Json::parse(r.body)["method"];
          methods.push_back(method);
          const std::vector<platform::HttpHeader> json{{"Content-Type", "application/json"}};
          // The method was noted before this point, so a refused fill still shows up in `methods`.
          if (method == "eth_fillTransaction" && refuseFill)
            return Reply{.body = R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,)"
                                 R"("message":"Method not found"}})",
                         .headers = json};
          // The handler runs inside the test's loop iteration; a nested one carries the forward.
          auto answer = runBlocking(platform::fetch(
              {.method = "POST", .url = upstream, .headers = json, .body = r.body}));
          // An answer without result.tx, such as a reverted fill, leaves `filled` null instead of
          // throwing, because indexing a missing member of a mutable Json creates it.
          if (method == "eth_fillTransaction") filled = Json::parse(answer.body)["result"]["tx"];
          return Reply{.status = answer.status, .body = answer.body, .headers = json};
        }) {}
  // In order of arrival and never cleared, so a test compares the list before it sends a further
  // transfer.
  std::vector<std::string> methods;
  Json filled;
  // Declared last so that `methods` and `filled` exist before a request can arrive, and are
  // destroyed only after the server is gone.
  TestServer server;
};

/// A fresh device key holding ETH (and USDG on the dev stack's chain).
struct FundedDevice {
  // Funds the new key with 10 ETH and, if asked, 100,000,000 base units of USDG. A new key for
  // each test keeps its balances independent of other tests on the shared chain. Pass false where
  // the token is absent or the balance must be zero.
  FundedDevice(RpcTransport& node, bool usdg) : key(wallet::PrivateKey::generate()) {
    testing::fundEth(node, wallet::addressOf(key), kEther * 10);
    if (usdg) testing::fundUsdg(node, wallet::addressOf(key), 100'000'000);
  }
  wallet::PrivateKey key;
};

// The key is thrown away, since the address only receives. It starts empty, which lets the tests
// compare balances for equality rather than by difference.
std::string freshAddress() {
  return wallet::addressOf(wallet::PrivateKey::generate());
}

Json transactionByHash(RpcTransport& node, const std::string& hash) {
  return runBlocking(node.request("eth_getTransactionByHash", Json::array({hash}))).result;
}

// Lets a mixed-case address be compared with the lower-case one in the node's JSON. The cast to
// unsigned char is needed because std::tolower is undefined for negative values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(direct_sender_chain, node_fills_and_the_transfers_move_funds) {
  RpcTransport direct(testing::stackChainRpc());
  ChainReader reader(direct);
  FundedDevice device(direct, true);
  // Other tests mine on the same chain, so the fee is compared with the fill the sender got.
  NodeProxy proxy(direct.endpoint(), false);
  // Only the sender goes through the proxy. Funding, receipts and balance reads use `direct`, so
  // they don't appear in the proxy's method list.
  RpcTransport node(proxy.server.baseUrl());
  DirectSender sender(device.key, node);
  std::string to = freshAddress();

  // The id counter is shared by all transports, so its growth counts requests. The proxy forwards
  // with platform::fetch and adds none, but any other RpcTransport call placed between this line
  // and the check would break the count.
  auto before = RpcTransport::peekNextId();
  std::string hash = runBlocking(sender.sendTransaction(to, kEther / 1000));
  EXPECT_EQ(RpcTransport::peekNextId() - before, 2u) << "fill and broadcast only";
  testing::waitForReceipt(direct, hash);
  EXPECT_EQ(proxy.methods,
            (std::vector<std::string>{"eth_fillTransaction", "eth_sendRawTransaction"}));
  Json tx = transactionByHash(direct, hash);
  const Json& filled = proxy.filled;
  EXPECT_EQ(tx["from"], lower(sender.address()));
  EXPECT_EQ(tx["type"], "0x2");
  // The sender raises only the fee cap of the fill; the priority fee below must pass through
  // unchanged.
  EXPECT_EQ(wallet::parseQuantity(tx["maxFeePerGas"].get<std::string>()),
            raisedFee(wallet::parseQuantity(filled["maxFeePerGas"].get<std::string>())));
  EXPECT_EQ(tx["maxPriorityFeePerGas"], filled["maxPriorityFeePerGas"]);
  EXPECT_EQ(runBlocking(reader.getBalance(to)), kEther / 1000);

  before = RpcTransport::peekNextId();
  hash = runBlocking(sender.writeContractTransfer(kUsdg, to, 2'500'000));
  EXPECT_EQ(RpcTransport::peekNextId() - before, 2u);
  EXPECT_EQ(testing::waitForReceipt(direct, hash)["status"], "0x1");
  EXPECT_EQ(runBlocking(reader.readBalanceOf(kUsdg, to)), 2'500'000);
  // 100,000,000 funded minus 2,500,000 sent leaves 97,500,000. Gas is paid in ETH and does not
  // touch this balance.
  EXPECT_EQ(runBlocking(reader.readBalanceOf(kUsdg, sender.address())), 97'500'000);
}

TEST(direct_sender_chain, usdg_beyond_the_balance_reverts_at_the_fill) {
  RpcTransport node(testing::stackChainRpc());
  // The device gets ETH but no USDG, so even a transfer of 1 unit exceeds its balance while gas is
  // affordable.
  FundedDevice device(node, false);
  DirectSender sender(device.key, node);
  auto before = RpcTransport::peekNextId();
  try {
    runBlocking(sender.writeContractTransfer(kUsdg, freshAddress(), 1));
    ADD_FAILURE() << "no failure";
  } catch (const ChainError& e) {
    EXPECT_THAT(e.what(), HasSubstr("execution reverted"));
  }
  // One request means the failure came from the fill: neither the six-step path nor a broadcast
  // followed the revert.
  EXPECT_EQ(RpcTransport::peekNextId() - before, 1u);
}

TEST(direct_sender_chain, node_without_fill_takes_the_six_steps) {
  RpcTransport direct(testing::stackChainRpc());
  ChainReader reader(direct);
  FundedDevice device(direct, true);
  NodeProxy proxy(direct.endpoint(), true);
  RpcTransport node(proxy.server.baseUrl());
  DirectSender sender(device.key, node);
  std::string to = freshAddress();

  std::string hash = runBlocking(sender.sendTransaction(to, kEther / 4));
  // The fill is tried first and its -32601 answer starts the fallback: nonce, block for the base
  // fee, priority fee, gas estimate, then broadcast.
  EXPECT_EQ(proxy.methods,
            (std::vector<std::string>{"eth_fillTransaction", "eth_getTransactionCount",
                                      "eth_getBlockByNumber", "eth_maxPriorityFeePerGas",
                                      "eth_estimateGas", "eth_sendRawTransaction"}));
  EXPECT_EQ(transactionByHash(direct, hash)["type"], "0x2");
  // Waiting here has the first transfer mined before the second one asks for its nonce.
  testing::waitForReceipt(direct, hash);
  hash = runBlocking(sender.writeContractTransfer(kUsdg, to, 1'000'000));
  EXPECT_EQ(testing::waitForReceipt(direct, hash)["status"], "0x1");
  EXPECT_EQ(runBlocking(reader.getBalance(to)), kEther / 4);
  EXPECT_EQ(runBlocking(reader.readBalanceOf(kUsdg, to)), 1'000'000);
}

TEST(direct_sender_chain, chain_without_base_fee_gets_a_legacy_eip155_transaction) {
  // A berlin chain predates London's fee market, so its blocks carry no base fee and the sender
  // must choose a legacy transaction.
  testing::AnvilProcess berlin("berlin");
  RpcTransport direct(berlin.url());
  ChainReader reader(direct);
  FundedDevice device(direct, false);
  NodeProxy proxy(berlin.url(), true);
  RpcTransport node(proxy.server.baseUrl());
  DirectSender sender(device.key, node);
  std::string to = freshAddress();

  // Read through `direct`, so the proxy sees only the sender's own eth_gasPrice call, which is
  // counted below.
  Uint256 gasPrice = quantityResult(runBlocking(direct.request("eth_gasPrice")));
  std::string hash = runBlocking(sender.sendTransaction(to, 12345));
  testing::waitForReceipt(direct, hash);
  EXPECT_EQ(std::count(proxy.methods.begin(), proxy.methods.end(), "eth_gasPrice"), 1);
  Json tx = transactionByHash(direct, hash);
  EXPECT_EQ(tx["type"], "0x0");
  EXPECT_EQ(wallet::parseQuantity(tx["gasPrice"].get<std::string>()), raisedFee(gasPrice));
  // EIP-155 puts the chain id into v as chainId * 2 + 35 or 36, depending on the signature's
  // parity. For 4663 that is 9361 or 9362.
  Uint256 v = wallet::parseQuantity(tx["v"].get<std::string>());
  EXPECT_TRUE(v == 4663 * 2 + 35 || v == 4663 * 2 + 36) << v;
  EXPECT_EQ(runBlocking(reader.getBalance(to)), 12345);
}

}  // namespace
}  // namespace varkesto::chain
