/*
 * Runs a WalletController against three fake HTTP servers that stand for the wallet service, a
 * chain node and a price source, so tests can drive it with JSON intents and read back its model.
 * The constructor fills two route tables with default answers, and the servers look a route up on
 * each request, so a test can replace an entry before or after the controller starts. Some node
 * answers depend on the harness's owner list and on the running controller's model. Nothing
 * progresses until the GLib main context is pumped, which is what settling and running for a
 * duration do. Requests are recorded by the servers and patches by the harness for later
 * assertions.
 */
#include "tests/state/controller_harness.hpp"

#include <gio/gio.h>

#include "state/state_error.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/sealed_vault.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

Reply jsonReply(unsigned status, const json& body) {
  return {.status = status, .body = body.dump(), .headers = {{"Content-Type", "application/json"}}};
}

std::string selector(const char* signature) {
  return wallet::bytesToHex(wallet::functionSelector(signature));
}

const std::string kIsOwnerSelector = selector("isOwner(address)");
const std::string kRotateShardASelector = selector("rotateShardA(address)");

// Addresses are compared as text, so both sides pass through here first. The cast to unsigned char
// is needed because std::tolower is undefined for negative char values.
std::string lowerHex(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Formats one 32-byte ABI word: "0x" plus 64 digits plus the terminator fill the 67 bytes exactly.
// word(7) gives 63 zeros and then 7. Callers that join words strip the prefix with substr(2).
std::string word(std::uint64_t value) {
  char buffer[67];
  std::snprintf(buffer, sizeof buffer, "0x%064lx", static_cast<unsigned long>(value));
  return buffer;
}

}  // namespace

// The result is captured by value, so every call gets the same answer whatever its parameters are.
NodeMethod answers(json result) {
  return [result](const json&) { return NodeAnswer{.result = result}; };
}

NodeMethod unreachable(unsigned status) {
  return [status](const json&) { return NodeAnswer{.httpStatus = status}; };
}

NodeMethod fails(std::string message, int code) {
  return [message, code](const json&) {
    return NodeAnswer{.error = json{{"code", code}, {"message", message}}};
  };
}

ControllerHarness::ControllerHarness()
    : store(std::make_unique<state::LocalStore>(dir.path())),
      serviceServer([this](const RecordedRequest& r) {
        // Routes match on the exact method and path, for example "GET /health". An unrouted
        // request gets a 404 naming the key, which shows the test which route it lacks.
        std::string key = r.method + " " + r.path;
        if (auto it = service.find(key); it != service.end()) return it->second(r);
        return Reply{.status = 404, .body = "no route " + key};
      }),
      nodeServer([this](const RecordedRequest& r) {
        auto request = json::parse(r.body);
        auto it = node.find(request["method"].get<std::string>());
        // Echoes the request's id, which JSON-RPC uses to pair an answer with its call.
        json answer{{"jsonrpc", "2.0"}, {"id", request["id"]}};
        std::chrono::milliseconds delay{0};
        if (it == node.end()) {
          answer["error"] = {{"code", -32601}, {"message", "the method does not exist"}};
        } else {
          auto given = it->second(request.value("params", json::array()));
          delay = given.delay;
          // A nonzero HTTP status wins over everything else and sends HTML instead of JSON, as a
          // failing gateway would. Below it, an error wins over a result, so an answer never
          // carries both.
          if (given.httpStatus)
            return Reply{.status = given.httpStatus, .body = "<html>unavailable</html>"};
          if (given.error)
            answer["error"] = *given.error;
          else
            answer["result"] = given.result;
        }
        Reply reply = jsonReply(200, answer);
        reply.delay = delay;
        return reply;
      }),
      priceServer([this](const RecordedRequest&) { return price; }) {
  // The lambda keeps its own copy of this counter, and mutable lets that copy grow between
  // requests. The first registration therefore returns "api-key-1" and the next "api-key-2", which
  // tells repeated registrations apart.
  int registrations = 0;
  service["GET /health"] = [](const RecordedRequest&) { return jsonReply(200, {{"ok", true}}); };
  service["POST /v1/wallets"] = [registrations](const RecordedRequest& r) mutable {
    auto body = json::parse(r.body);
    return jsonReply(200, {{"address", kWalletAddress},
                           {"shardBAddress", kShardBAddress},
                           {"shardCAddress", body["shardCAddress"]},
                           {"apiKey", "api-key-" + std::to_string(++registrations)},
                           {"chainId", 4663}});
  };
  std::string wallet = std::string("/v1/wallets/") + kWalletAddress;
  service["POST " + wallet + "/cosign"] = [](const RecordedRequest&) {
    // 128 digits and a final byte make a 65-byte signature. The recover route ends in 1c instead
    // of 1b, so the two answers stay distinguishable.
    return jsonReply(200, {{"signatureB", "0x" + std::string(128, 'b') + "1b"}});
  };
  service["POST /v1/bundler/userop"] = [this](const RecordedRequest& r) {
    // A rotation the bundler accepts makes its new key an owner, as the chain would.
    std::string callData = json::parse(r.body)["userOp"].value("callData", "");
    // rfind with position 0 tests only the start of the string, so this matches call data that is
    // itself a rotateShardA call, not one nested in another call. The address is the low 20 bytes
    // of the last argument word, hence the final 40 digits. It is stored in lower case because the
    // isOwner answer looks it up that way; a test adding owners by hand must do the same.
    if (callData.rfind(kRotateShardASelector, 0) == 0)
      owners.insert(lowerHex("0x" + callData.substr(callData.size() - 40)));
    return jsonReply(200, {{"userOpHash", "0x" + std::string(64, 'c')}});
  };
  service["POST " + wallet + "/totp/setup"] = [](const RecordedRequest&) {
    return jsonReply(200, {{"secret", "JBFHX9CSUMMI2IFV"},
                           {"uri", "otpauth://totp/Varkesto?secret=JBFHX9CSUMMI2IFV"}});
  };
  service["POST " + wallet + "/totp/confirm"] = [](const RecordedRequest& r) {
    bool right = json::parse(r.body)["code"] == "123456";
    return right ? jsonReply(200, {{"ok", true}}) : jsonReply(401, {{"error", "Invalid code"}});
  };
  service["POST " + wallet + "/recover"] = [](const RecordedRequest&) {
    return jsonReply(200, {{"signatureB", "0x" + std::string(128, 'b') + "1c"}});
  };
  service["GET " + wallet] = [](const RecordedRequest&) {
    return jsonReply(200, {{"address", kWalletAddress},
                           {"shardBAddress", kShardBAddress},
                           {"apiKey", "api-key-looked-up"}});
  };
  node["eth_getBalance"] = answers("0x14d1120d7b160000");  // 1.5 ETH
  // The order of the checks matters. The nonce call goes to the EntryPoint too, so it must be
  // recognised by selector before the address check below, which answers every remaining call to
  // that contract with the deposit.
  node["eth_call"] = [this](const json& params) {
    // getNonce(address,uint192) of the EntryPoint, balanceOf on the EntryPoint (the deposit),
    // isOwner(address) on the account (the listed owners, and the wallet's own Shard A while
    // `shardAOwner`), else balanceOf: 250 USDG.
    std::string data = params[0]["data"].get<std::string>();
    std::string to = lowerHex(params[0]["to"].get<std::string>());
    if (data.rfind("0x35567e1a", 0) == 0) return NodeAnswer{.result = word(7)};
    // simulateHandleOp: ExecutionResult of 21,000 gas at the operation's maxFeePerGas, the
    // tuple's eighth word after the call's three heads.
    if (data.rfind("0xd6383f94", 0) == 0) {
      // The first 10 characters are "0x" and the selector, and ten words of 64 digits follow, so
      // the fee starts at character 650.
      const auto maxFee = wallet::parseQuantity("0x" + data.substr(10 + 10 * 64, 64));
      // The result is an error selector and six head words, then the tail. The sixth word, 192, is
      // the byte offset of the tail (6 x 32), where a zero length word encodes empty bytes. The
      // payment must fit in 64 bits: at 1 gwei it is 21,000,000,000,000 wei, and the limit is
      // reached near 878,000 gwei.
      const std::string result = "0x8b7ac980" + word(60000).substr(2) +
                                 word((maxFee * 21000).convert_to<std::uint64_t>()).substr(2) +
                                 std::string(3 * 64, '0') + word(192).substr(2) +
                                 std::string(64, '0');
      return NodeAnswer{.error =
                            json{{"code", 3}, {"message", "execution reverted"}, {"data", result}}};
    }
    if (to == "0x5ff137d4b0fdcd49dca30c7cf57e578a026d2789")
      return NodeAnswer{.result = word(entryPointDeposit)};
    if (data.rfind(kIsOwnerSelector, 0) == 0) {
      std::string asked = lowerHex("0x" + data.substr(data.size() - 40));
      // Reads the running controller's model on each call, so the answer follows the wallet's
      // current Shard A.
      bool own = shardAOwner && asked == lowerHex(model().value("shardAAddress", ""));
      return NodeAnswer{.result = word(owners.count(asked) || own ? 1 : 0)};
    }
    if (data == wallet::bytesToHex(wallet::functionSelector("shardC()"))) {
      // An address set by the test wins. Otherwise it is derived from the recovery key in the
      // model, and a key that cannot be converted is answered with the zero word.
      std::string shardC = shardCOnChain.value_or("");
      if (!shardCOnChain) try {
          shardC = wallet::privateKeyToAddress(model().value("recoverKey", ""));
        } catch (const std::exception&) {
          return NodeAnswer{.result = word(0)};
        }
      // An address fills the low 20 bytes of its word, so 24 zero digits come before its 40.
      return NodeAnswer{.result = "0x" + std::string(24, '0') + lowerHex(shardC).substr(2)};
    }
    return NodeAnswer{.result = word(250'000'000)};
  };
  // 0x5208 is 21,000 gas, and the gas price below, 0x3b9aca00, is 1 gwei.
  node["eth_estimateGas"] = answers("0x5208");
  node["eth_getCode"] = answers("0x");  // every address is an account
  node["eth_gasPrice"] = answers("0x3b9aca00");
  node["eth_getTransactionCount"] = answers("0x0");
  // The hash is the one carried by the operation logs, so a log and its block agree.
  node["eth_getBlockByNumber"] =
      answers({{"timestamp", "0x6553f100"}, {"hash", kIncludedBlockHash}});
  node["eth_sendRawTransaction"] = answers("0x" + std::string(64, 'd'));
  node["eth_getLogs"] = includesEveryOperation();  // and nothing received
  // The same height as the operation logs carry, which places the included operation in the newest
  // block.
  node["eth_blockNumber"] = answers("0x10");
  node["eth_getTransactionReceipt"] = answers({{"status", "0x1"}});
}

// Answers eth_getLogs by the first topic of the filter: transfers give an empty list, the
// operation event gives one log, and any other topic is taken as a query for the revert reason.
// The last gives a log only when revertData is set.
NodeMethod includesEveryOperation(bool success, std::optional<std::string> revertData) {
  return [success, revertData](const json& params) {
    const json& topics = params[0]["topics"];
    const std::string_view signature =
        "UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)";
    const std::string event =
        wallet::keccak256Hex(wallet::bytesToHex(wallet::Bytes(signature.begin(), signature.end())));
    auto zeros = [](int words) { return std::string(static_cast<std::size_t>(words) * 64, '0'); };
    // The live account's scan for incoming USDG: nothing received.
    const std::string_view transfer = "Transfer(address,address,uint256)";
    if (topics[0] ==
        wallet::keccak256Hex(wallet::bytesToHex(wallet::Bytes(transfer.begin(), transfer.end()))))
      return NodeAnswer{.result = json::array()};
    // As a node answers: the EntryPoint's log of the asked event and operation.
    auto log = [&](std::string data) {
      // The address and both topics are copied from the filter, so the log matches whichever
      // operation was asked about.
      return json::array({{{"address", params[0]["address"]},
                           {"topics", json::array({topics[0], topics[1]})},
                           {"data", std::move(data)},
                           {"blockNumber", "0x10"},
                           {"blockHash", kIncludedBlockHash},
                           {"transactionHash", kIncludedTxHash},
                           {"removed", false}}});
    };
    // nonce, success, actualGasCost, actualGasUsed.
    const std::string fee = wallet::toQuantity(wallet::parseUint256(kIncludedFeeWei)).substr(2);
    if (topics[0] == event)
      return NodeAnswer{.result =
                            log("0x" + zeros(1) + zeros(1).replace(63, 1, success ? "1" : "0") +
                                std::string(64 - fee.size(), '0') + fee + zeros(1))};
    // An operation can fail without a revert reason; the empty list expresses that.
    if (!revertData) return NodeAnswer{.result = json::array()};
    // nonce, offset 0x40, length, data padded to whole words.
    std::string data = revertData->substr(2);
    // Counts bytes, so it must be taken before the padding. For "0x08c379a0", data holds 8 digits,
    // the length is 4 and 56 zeros are appended. The outer modulo keeps data that already fills
    // whole words from gaining an extra one.
    std::string length = wallet::toQuantity(data.size() / 2).substr(2);
    data.append((64 - data.size() % 64) % 64, '0');
    return NodeAnswer{.result = log("0x" + zeros(1) + zeros(1).replace(62, 2, "40") +
                                    std::string(64 - length.size(), '0') + length + data)};
  };
}

// Leaves operations and transactions pending: no logs, and a null receipt, which is how a node
// answers for a transaction not yet mined.
void includeNothing(std::map<std::string, NodeMethod>& node) {
  node["eth_getLogs"] = answers(json::array());
  node["eth_getTransactionReceipt"] = answers(nullptr);
}

// The controller holds references to the store, host and keys, and its patch sink writes into this
// object, so it goes before any member is destroyed.
ControllerHarness::~ControllerHarness() {
  controller.reset();
}

state::Settings ControllerHarness::fakeSettings() const {
  return {.walletServiceUrl = serviceServer.baseUrl(),
          .chainRpcUrl = nodeServer.baseUrl(),
          .explorerUrl = kExplorerUrl,
          .priceServiceUrl = priceServer.baseUrl(),
          .websiteUrl = "https://maker.test",
          .socialUrl = "https://social.test/maker",
          .clock = clock,
          .kdfCost = wallet::minimumKdfCost()};
}

// May be called again to imitate a restart over the same store. The old controller is dropped
// first because it may still refer to the storeKeys replaced on the next line.
void ControllerHarness::start(std::optional<state::Settings> settings) {
  controller.reset();
  storeKeys = std::make_unique<state::StoreDeviceKeys>(*store);
  // Explicit keys win over the host, and the host wins over the store. The cast gives both
  // branches of the inner conditional a common base type.
  state::DeviceKeys& chosen = keys     ? *keys
                              : hosted ? static_cast<state::DeviceKeys&>(host)
                                       : *storeKeys;
  controller = std::make_unique<state::WalletController>(settings.value_or(fakeSettings()), host,
                                                         chosen, *store);
  // The sink and keyring are set before start(), so patches sent during startup are recorded too.
  controller->setPatchSink([this](const std::string& p) { patches.push_back(p); });
  if (keyring) controller->setKeyring(keyring);
  controller->start();
}

void ControllerHarness::intent(const json& value) {
  controller->handleIntent(value.dump());
}

void ControllerHarness::action(const std::string& name, json args) {
  // Creation and recovery ask for the new password first: typed here, once for every test.
  if ((name == "createAccount" || name == "recoverAccount") && password)
    intent({{"type", "action"},
            {"name", "typePassword"},
            {"args", {{"password", *password}, {"repeat", *password}}}});
  json value{{"type", "action"}, {"name", name}};
  // Null arguments leave the field out of the intent altogether instead of sending a JSON null.
  if (!args.is_null()) value["args"] = args;
  intent(value);
}

void ControllerHarness::unlock(const std::string& typed) {
  action("unlock", {{"password", typed}});
  settle();
}

// Returns a missing or unsealed value unchanged and decrypts a sealed one with the test password.
// A key that is absent or does not open throws, so a test cannot mistake that failure for a
// missing value.
std::optional<std::string> ControllerHarness::opened(const std::optional<std::string>& stored,
                                                     std::string_view slot) const {
  if (!stored || !wallet::isSealedText(*stored)) return stored;
  // Must follow the same precedence as start(), or the wrapped key would be sought where the
  // controller did not put it.
  auto wrapped = keys     ? platform::runBlocking(keys->loadWrappedKey())
                 : hosted ? host.wrappedKey
                          : store->get(state::kVaultKeyKey);
  if (!wrapped) throw std::runtime_error("a sealed value and no wrapped key");
  auto key = wallet::unwrapDataKey(*wrapped, kTestPassword);
  if (!key) throw std::runtime_error("the wrapped key does not open with the test password");
  return std::string(wallet::openSecret(*key, slot, *stored).reveal());
}

void ControllerHarness::setField(const std::string& field, json value) {
  intent({{"type", "set"}, {"field", field}, {"value", value}});
}

void ControllerHarness::settle() {
  // Drains the ready events, then blocks for one more only while the controller is busy. Both
  // conditions are checked again at the end because a handled event can start new work. Timers
  // that are not yet due do not count as pending, so waiting for them takes runFor(). Work that
  // never finishes keeps this looping.
  do {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (!controller->idle()) g_main_context_iteration(nullptr, TRUE);
  } while (!controller->idle() || g_main_context_pending(nullptr));
}

void ControllerHarness::runFor(std::chrono::milliseconds duration) {
  // The timer writes to this local through a pointer, which is valid because the loop below cannot
  // end before the callback has run.
  bool done = false;
  guint source = g_timeout_add(
      static_cast<guint>(duration.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        // The source removes itself after firing once, so its id is not needed afterwards.
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  (void)source;
}

json ControllerHarness::model() const {
  return json::parse(controller->snapshot());
}

// Each toast becomes "type|title|message", in the model's order, so a test can compare it as one
// string.
std::vector<std::string> ControllerHarness::toasts() const {
  std::vector<std::string> out;
  auto current = model();
  for (const auto& t : current["toasts"])
    out.push_back(t["type"].get<std::string>() + "|" + t["title"].get<std::string>() + "|" +
                  t["message"].get<std::string>());
  return out;
}

std::string ControllerHarness::lastToast() const {
  auto all = toasts();
  return all.empty() ? "" : all.back();
}

int ControllerHarness::serviceCalls(const std::string& method, const std::string& path) const {
  int n = 0;
  for (const auto& r : serviceServer.requests()) n += r.method == method && r.path == path;
  return n;
}

// The method name is in the JSON-RPC body, not the path, so each recorded body is parsed.
int ControllerHarness::nodeCalls(const std::string& method) const {
  int n = 0;
  for (const auto& r : nodeServer.requests()) n += json::parse(r.body)["method"] == method;
  return n;
}

// Searches from the newest request backwards, whatever its HTTP method, and returns JSON null when
// the path was never called.
json ControllerHarness::lastServiceBody(const std::string& path) const {
  for (auto it = serviceServer.requests().rbegin(); it != serviceServer.requests().rend(); ++it)
    if (it->path == path) return json::parse(it->body);
  return nullptr;
}

// Has to run before start() for the controller to find the wallet at startup. Names under state::
// are store slots, while the unqualified ones are test values. Only the Shard A key moves to the
// host's vault in hosted mode; the rest goes to the store either way.
void ControllerHarness::storeSavedWallet() {
  if (hosted)
    host.vault = kShardAKey;
  else
    store->set(state::kShardAKey, kShardAKey);
  store->set(state::kWalletAddressKey, kWalletAddress);
  store->set(state::kApiKeyKey, "api-key-saved");
  store->set(state::kShardBAddressKey, kShardBAddress);
  store->set(state::kShardCAddressKey, "0x4444444444444444444444444444444444444444");
}

void ControllerHarness::startWithWallet() {
  storeSavedWallet();
  start();
  settle();
  runFor(std::chrono::milliseconds(200));  // the feeds' answers, which nothing awaits
}

}  // namespace varkesto::testing
