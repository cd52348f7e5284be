/*
 * Decides whether a co-signed rotation took effect through up to three JSON-RPC reads, each
 * feeding the next. The logs give the transaction in which the user operation succeeded, its
 * receipt gives the new key, and a call of shardA() tells whether that key is still current.
 * Missing evidence travels as "" or a null Json and ends in false. Hex text is lower-cased before
 * it is compared, so the node's letter case has no effect.
 */
#include "devstack/wallet_service/rotation_check.hpp"

#include <nlohmann/json.hpp>

#include "devstack/wallet_service/service_store.hpp"
#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "wallet/constants.hpp"
#include "wallet/keccak.hpp"

namespace varkesto::devstack {
namespace {

using Json = platform::Json;

// UserOperationEvent(bytes32 indexed userOpHash, address indexed sender, address indexed
// paymaster, uint256 nonce, bool success, uint256 actualGasCost, uint256 actualGasUsed)
constexpr const char* kUserOperationEvent =
    "0x49628fd1471006c1482da88028e9ce4dbb080b815c9b0344d39e5a8e6ec1419f";
constexpr const char* kShardASelector = "0x7ec73bff";  // shardA()

// A topic holds an address left-padded to 32 bytes: "0x", 24 zeros and 40 digits make 66
// characters. The address must carry its "0x", which substr drops.
std::string topicOf(const std::string& address) {
  return "0x" + std::string(24, '0') + addressKey(address).substr(2);
}

// A non-object, a missing member and a non-string all give "", so callers need one check.
// Lower-casing suits the hex values read here.
std::string text(const Json& object, const char* name) {
  auto it = object.is_object() ? object.find(name) : object.end();
  return it != object.end() && it->is_string() ? addressKey(it->get<std::string>()) : "";
}

// Outside the coroutine: g++ 12 cannot keep array temporaries in a coroutine frame.
platform::HttpRequest rpcRequest(const std::string& rpcUrl, const char* method, Json params) {
  Json request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
  return {.method = "POST",
          .url = rpcUrl,
          .headers = {{"Content-Type", "application/json"}},
          .body = request.dump(),
          .timeout = std::chrono::milliseconds(10000),
          .maxBodyBytes = platform::kMaxAnswerBytes};
}

platform::Task<Json> call(const std::string& rpcUrl, const char* method, Json params) {
  auto http = rpcRequest(rpcUrl, method, std::move(params));
  auto answer = co_await platform::fetch(std::move(http));
  auto body = platform::tryReadJson(answer.body);
  // An RPC error has no `result` and becomes null, like an unreadable body. Exceptions from the
  // fetch pass through to rotationExecuted.
  if (!body || !body->is_object() || !body->contains("result")) co_return Json();
  co_return (*body)["result"];
}

// Topics match by position: event, operation hash, sender. The fourth, the paymaster, is left
// open, so sponsored operations match too.
Json logsParams(const std::string& account, const std::string& userOpHash) {
  Json filter{
      {"address", std::string(wallet::kEntryPointV06)},
      {"fromBlock", "0x0"},
      {"toBlock", "latest"},
      {"topics", Json::array({kUserOperationEvent, addressKey(userOpHash), topicOf(account)})}};
  return Json::array({filter});
}

Json oneParam(const std::string& value) {
  return Json::array({value});
}

Json shardAParams(const std::string& account) {
  return Json::array({Json{{"to", account}, {"data", kShardASelector}}, "latest"});
}

std::string shardARotatedTopic() {
  const std::string_view signature = "ShardARotated(address,address)";
  // keccak256Hex is given hex, hence the detour of the signature's bytes through bytesToHex.
  return wallet::keccak256Hex(wallet::bytesToHex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size())));
}

// The transaction of the successful UserOperationEvent among `logs`; "" when none.
std::string executedIn(const Json& logs) {
  std::string transaction;
  if (!logs.is_array()) return transaction;
  for (const auto& log : logs) {
    // Offsets count hex characters: "0x" and the 64 digits of the nonce put success at 66 to 129,
    // so 130 characters are needed. True is 63 zeros and a 1.
    std::string data = text(log, "data");
    // data: nonce, success, actualGasCost, actualGasUsed
    if (data.size() >= 2 + 128 && data.substr(66, 64) == std::string(63, '0') + "1")
      transaction = text(log, "transactionHash");
  }
  return transaction;
}

// The new key of `account`'s ShardARotated event in `receipt`, as a topic; "" when none.
std::string rotatedTo(const Json& receipt, const std::string& account) {
  std::string key;
  if (!receipt.is_object() || !receipt.contains("logs") || !receipt["logs"].is_array()) return key;
  const std::string topic = shardARotatedTopic();
  for (const auto& log : receipt["logs"]) {
    // Other contracts in the same transaction may log the same event, so the emitting address has
    // to be the account.
    if (text(log, "address") != addressKey(account) || !log.contains("topics")) continue;
    const Json& topics = log["topics"];
    // Both event addresses are indexed, which makes three topics with the new key last. If the
    // account rotated twice in the transaction, the later log wins.
    if (topics.is_array() && topics.size() == 3 && topics[0].is_string() &&
        addressKey(topics[0].get<std::string>()) == topic && topics[2].is_string())
      key = addressKey(topics[2].get<std::string>());
  }
  return key;
}

}  // namespace

platform::Task<bool> rotationExecuted(std::string rpcUrl, std::string account,
                                      std::string userOpHash) {
  try {
    std::string transaction =
        executedIn(co_await call(rpcUrl, "eth_getLogs", logsParams(account, userOpHash)));
    if (transaction.empty()) co_return false;
    std::string key = rotatedTo(
        co_await call(rpcUrl, "eth_getTransactionReceipt", oneParam(transaction)), account);
    // 66 characters are one 32-byte topic; this also stops on the "" from rotatedTo before a
    // further call is made.
    if (key.size() != 66) co_return false;
    Json shardA = co_await call(rpcUrl, "eth_call", shardAParams(account));
    // An address returned by eth_call is padded to 32 bytes just like a topic, so the texts
    // compare directly. A later rotation makes them differ.
    co_return shardA.is_string() && addressKey(shardA.get<std::string>()) == key;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace varkesto::devstack
