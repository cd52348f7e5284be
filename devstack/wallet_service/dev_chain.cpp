#include "devstack/wallet_service/dev_chain.hpp"

#include "devstack/wallet_service/service_store.hpp"
#include "platform/http.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"

namespace varkesto::devstack {
namespace {

using nlohmann::json;
using wallet::AbiType;

// 100 gwei: twenty times the highest base fee a test raises the chain to.
constexpr const char* kDevFeeCap = "0x174876e800";

std::string call4(std::string_view selector, const std::vector<AbiType>& types,
                  const std::vector<wallet::AbiValue>& values) {
  return std::string(selector) + wallet::bytesToHex(wallet::abiEncode(types, values)).substr(2);
}

}  // namespace

DevChain::DevChain(std::string rpcUrl, DevAccounts accounts)
    : rpcUrl_(std::move(rpcUrl)), accounts_(std::move(accounts)) {}

platform::Task<json> DevChain::call(std::string method, json params) {
  json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
  std::string text = request.dump();
  platform::HttpRequest http;
  http.method = "POST";
  http.url = rpcUrl_;
  http.headers.push_back({"Content-Type", "application/json"});
  http.body = std::move(text);
  // The node signs it with a nonce of its choosing: sent again, it would be a second transfer.
  http.oneShot = method == "eth_sendTransaction";
  auto answer = co_await platform::fetch(std::move(http));
  json body = json::parse(answer.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    throw ChainError(method + ": HTTP " + std::to_string(answer.status) + " " + answer.body);
  }
  if (body.contains("error")) {
    const json& error = body["error"];
    std::string data =
        error.contains("data") && error["data"].is_string() ? error["data"].get<std::string>() : "";
    throw ChainError(method + ": " + error.value("message", error.dump()), data);
  }
  co_return body["result"];
}

platform::Task<json> DevChain::sendAndWait(json tx) {
  // (Initializer lists stay out of co_await expressions: g++ 12 cannot keep them in the frame.)
  // Several services and test processes share the dev accounts of one stack; anvil can hand two
  // concurrent sends the same nonce, and the loser is simply sent again. A test may raise the
  // next block's base fee for a moment (anvil_setNextBlockBaseFeePerGas): the fill then falls
  // below it, and the send is tried again with a new fill.
  // A raise can also land between anvil's fill and its block: the transaction then waits in
  // the pool for a block nobody mines. A fee cap far above any raise keeps it out of the pool;
  // the sender still pays only the block's base fee and its tip.
  if (!tx.contains("gasPrice") && !tx.contains("maxFeePerGas")) tx["maxFeePerGas"] = kDevFeeCap;
  std::string hash;
  for (int attempt = 1;; ++attempt) {
    json sendParams = json::array({tx});
    try {
      hash = (co_await call("eth_sendTransaction", std::move(sendParams))).get<std::string>();
      break;
    } catch (const ChainError& e) {
      const std::string message = e.what();
      const bool raced = message.find("nonce too low") != std::string::npos ||
                         message.find("already known") != std::string::npos ||
                         message.find("underpriced") != std::string::npos ||
                         message.find("less than block base fee") != std::string::npos;
      if (!raced || attempt == 20) throw;
    }
    co_await platform::sleep(std::chrono::milliseconds(20 * attempt));
  }
  // Automatic mining: the receipt is there at once, or a moment later under load.
  for (int i = 0; i < 200; ++i) {
    json receiptParams = json::array({hash});
    json receipt = co_await call("eth_getTransactionReceipt", std::move(receiptParams));
    if (!receipt.is_null()) co_return receipt;
    co_await platform::sleep(std::chrono::milliseconds(25));
  }
  throw ChainError("eth_getTransactionReceipt: no receipt for " + hash);
}

platform::Task<std::string> DevChain::deployAccount(std::string shardA, std::string shardB,
                                                    std::string shardC) {
  const std::vector<AbiType> types = {AbiType::Address, AbiType::Address, AbiType::Address,
                                      AbiType::Uint256};
  const std::vector<wallet::AbiValue> args = {addressKey(shardA), addressKey(shardB),
                                              addressKey(shardC), wallet::Uint256(0)};
  json deploy = {{"from", accounts_.funder},
                 {"to", accounts_.factory},
                 {"data", call4("0x61b36f4b", types, args)}};
  json receipt = co_await sendAndWait(std::move(deploy));
  if (receipt.value("status", "") != "0x1") throw ChainError("createAccount reverted");
  json predict = json::array(
      {{{"to", accounts_.factory}, {"data", call4("0x9f3ee0f9", types, args)}}, "latest"});
  json word = co_await call("eth_call", std::move(predict));
  co_return wallet::checksumAddress("0x" + word.get<std::string>().substr(26));
}

platform::Task<void> DevChain::fund(std::string address, wallet::Uint256 wei,
                                    wallet::Uint256 usdgUnits) {
  if (wei > 0) {
    json send = {{"from", accounts_.funder}, {"to", address}, {"value", wallet::toQuantity(wei)}};
    json receipt = co_await sendAndWait(std::move(send));
    if (receipt.value("status", "") != "0x1") throw ChainError("ETH transfer reverted");
  }
  if (usdgUnits > 0) {
    std::string mint =
        call4("0x40c10f19", {AbiType::Address, AbiType::Uint256}, {addressKey(address), usdgUnits});
    json send = {
        {"from", accounts_.funder}, {"to", std::string(wallet::kUsdgAddress)}, {"data", mint}};
    json receipt = co_await sendAndWait(std::move(send));
    if (receipt.value("status", "") != "0x1") throw ChainError("USDG mint reverted");
  }
}

platform::Task<std::string> DevChain::shardA(std::string account) {
  json params = json::array({{{"to", addressKey(account)}, {"data", "0x7ec73bff"}}, "latest"});
  json word = co_await call("eth_call", std::move(params));
  if (!word.is_string() || word.get<std::string>().size() != 66 ||
      !wallet::isHex(word.get<std::string>()))
    throw ChainError("shardA(): no address at " + account);
  co_return "0x" + addressKey(word.get<std::string>()).substr(26);
}

}  // namespace varkesto::devstack
