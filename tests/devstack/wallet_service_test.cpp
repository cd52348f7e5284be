// The dev wallet service end to end: real HTTP on 127.0.0.1 into a service in this process
// (so its clock can move), against the real EntryPoint on the `devstack` fixture's chain.
#include "devstack/wallet_service/wallet_service.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devstack/wallet_service/totp.hpp"
#include "platform/http.hpp"
#include "tests/chain/chain_node.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/keccak.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/private_key.hpp"
#include "wallet/service_contract.hpp"

namespace varkesto::devstack {
namespace {

using nlohmann::json;
using wallet::AbiType;
using wallet::Uint256;

// A missing or empty file makes the parse throw, so a broken stack stops the suite during set-up.
json readJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

struct Answer {
  unsigned status;
  json body;  ///< discarded when the body is not JSON
  // The raw body is kept beside the parsed one because some tests compare it byte for byte.
  std::string text;
};

/// The service under test and the stack it runs against.
struct Harness {
  // Members are initialised in the order they are declared, and later ones use earlier ones: the
  // state directory comes out of this file, the store needs the directory, the service needs the
  // store and chain, and the server needs the service. Keep that order when adding a member.
  json stack = readJson(std::getenv("VARKESTO_STACK_JSON"));
  json setup =
      readJson(std::filesystem::path(stack["stateDir"].get<std::string>()) / "chain-setup.json");
  // The process id keeps test processes that run at the same time out of each other's database.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("varkesto-service-test-" + std::to_string(::getpid()));
  // Held as a member only so that the directory is created before the store below opens its file
  // in it.
  bool made = std::filesystem::create_directories(dir);
  // Seconds added to the real time for the service. Tests move it to pass expiry times without
  // waiting.
  std::time_t clockOffset = 0;
  ServiceStore store{(dir / "wallet-service.db").string()};
  DevChain chain{stack["chainRpc"], {setup["factory"], setup["funder"]}};
  BundlerClient bundler{stack["bundler"]};
  BundlerClient manualBundler{stack["manualBundler"]};
  // The clock lambda captures this and reads clockOffset at each call, so a change applies to the
  // service already running. It also means the harness must stay at one address, which the
  // unique_ptr in harness() ensures.
  WalletService service{store, {chain, bundler, manualBundler, stack["priceService"]}, [this] {
                          return std::time(nullptr) + clockOffset;
                        }};
  // Port 0 lets the system pick a free port; baseUrl below asks the server which one it got, so it
  // has to come after.
  HttpServer server{0, [this](ServerRequest r) { return service.handle(std::move(r)); }};
  std::string baseUrl = "http://127.0.0.1:" + std::to_string(server.port());

  // The body runs before the members are destroyed, so the files are unlinked while the store
  // still exists; POSIX keeps an open file usable until it is closed.
  ~Harness() { std::filesystem::remove_all(dir); }
};

// Empty outside the suite's run: SetUpTestSuite fills it and TearDownTestSuite clears it, so the
// helpers below work only inside a test of this fixture.
std::unique_ptr<Harness>& harness() {
  static std::unique_ptr<Harness> h;
  return h;
}

// The same sum as the service's clock, so codes made here stay current for the service after a
// test has moved the offset.
std::time_t now() {
  return std::time(nullptr) + harness()->clockOffset;
}

// Sends one request and waits for the answer. An HTTP error status is returned like any other,
// since many tests expect one, and a body that is not JSON is parsed without an exception.
Answer send(const std::string& method, const std::string& url, std::optional<std::string> body,
            std::optional<std::string> authorization) {
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  if (body) request.headers.push_back({"Content-Type", "application/json"});
  if (authorization) request.headers.push_back({"Authorization", *authorization});
  request.body = std::move(body);
  auto response = platform::runBlocking(platform::fetch(std::move(request)));
  return {response.status, json::parse(response.body, nullptr, false), response.body};
}

Answer get(const std::string& path) {
  return send("GET", harness()->baseUrl + path, std::nullopt, std::nullopt);
}

// Without the last argument the request carries no Authorization header, as an anonymous caller's
// would.
Answer post(const std::string& path, const json& body,
            std::optional<std::string> authorization = std::nullopt) {
  return send("POST", harness()->baseUrl + path, body.dump(), std::move(authorization));
}

// Asks the chain node directly, past the service, so that tests can compare the service's claims
// with the chain. A JSON-RPC error marks the test as failed but does not stop it.
json rpc(const std::string& method, const json& params) {
  json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  Answer a = send("POST", harness()->stack["chainRpc"], request.dump(), std::nullopt);
  EXPECT_FALSE(a.body.contains("error")) << a.text;
  return a.body["result"];
}

// Pads an address to a 32-byte ABI word without "0x": 24 zeros and 40 digits make 64. It can be
// appended straight to a selector.
std::string word(const std::string& address) {
  return std::string(24, '0') + addressKey(address).substr(2);
}

// Reads the entire return data as one number, so it suits only view functions that return a single
// word.
Uint256 callWord(std::string_view to, const std::string& data) {
  return wallet::parseQuantity(
      rpc("eth_call", {{{"to", std::string(to)}, {"data", data}}, "latest"}).get<std::string>());
}

Uint256 ethBalance(const std::string& a) {
  return wallet::parseQuantity(rpc("eth_getBalance", {a, "latest"}).get<std::string>());
}
// Counts the token's smallest units, a millionth each: 12.5 USDG reads as 12500000.
Uint256 usdgBalance(const std::string& a) {
  return callWord(wallet::kUsdgAddress, "0x70a08231" + word(a));
}
// The second argument is a zero word, the EntryPoint's nonce key 0, so a new account counts 0, 1,
// 2. The value moves only when an operation is on chain.
Uint256 nextNonce(const std::string& a) {
  return callWord(wallet::kEntryPointV06, "0x35567e1a" + word(a) + std::string(64, '0'));
}
// Reads Shard A from the account contract, not from the service's record. The cut at 26 drops "0x"
// and the 24 padding digits, leaving the 40 of the address.
std::string shardAOf(const std::string& account) {
  return "0x" + rpc("eth_call", {{{"to", account}, {"data", "0x7ec73bff"}}, "latest"})
                    .get<std::string>()
                    .substr(26);
}

/// A registered wallet and the two keys the user holds.
struct TestWallet {
  std::string address;
  std::string apiKey;
  // Only the address: the service holds Shard B's key, and tests obtain its signatures through the
  // API.
  std::string shardB;
  wallet::PrivateKey shardA;
  wallet::PrivateKey shardC;
  std::string bearer() const { return "Bearer " + apiKey; }
};

// Both keys are made here and only their addresses are sent. The address in the result is that of
// the deployed account, which differs from the Shard A address sent as "address".
TestWallet registerWallet() {
  auto a = wallet::PrivateKey::generate();
  auto c = wallet::PrivateKey::generate();
  Answer answer = post("/v1/wallets", {{"address", wallet::addressOf(a)},
                                       {"shardAAddress", wallet::addressOf(a)},
                                       {"shardCAddress", wallet::addressOf(c)}});
  EXPECT_EQ(answer.status, 201u) << answer.text;
  return {answer.body["address"], answer.body["apiKey"], answer.body["shardBAddress"], a, c};
}

/// The network fees now, as the wallet would offer them.
wallet::UserOpFees fees() {
  // Created on first use and kept for the whole process, so the harness must exist by then.
  static chain::RpcTransport node(harness()->stack["chainRpc"].get<std::string>());
  return testing::currentUserOpFees(node);
}

/// Waits until the operation is on chain; answers whether its call succeeded.
bool included(const std::string& userOpHash) {
  static chain::RpcTransport node(harness()->stack["chainRpc"].get<std::string>());
  // Blocks until the operation's log appears. An operation that never reaches a block, such as one
  // held by the manual bundler, must not be waited for here.
  auto log = testing::waitForUserOp(node, userOpHash);
  // data: nonce, success, actualGasCost, actualGasUsed
  return log["data"].get<std::string>().substr(2 + 64, 64) == std::string(63, '0') + "1";
}

/// An operation with the wallet's default gas limits and the network's fees.
struct Op {
  std::string sender;
  Uint256 nonce;
  std::string callData;
  // Empty until signed. hash() leaves the signature out, so the hash can be taken first and the
  // signature filled in afterwards.
  std::string signature = "0x";
  // Fetched once, when the operation is built. Hash and wire form then use the same fees even if
  // the network's move meanwhile; changing a fee after signing invalidates the signature.
  wallet::UserOpFees fee = fees();

  /// EntryPoint v0.6 getUserOpHash, chain 4663.
  std::string hash() const {
    // Dynamic fields enter the hash as their keccak256, so each takes one fixed word whatever its
    // length.
    auto h = [](const std::string& hex) {
      auto d = wallet::keccak256(wallet::hexToBytes(hex));
      return wallet::Bytes(d.begin(), d.end());
    };
    std::vector<AbiType> types = {
        AbiType::Address, AbiType::Uint256, AbiType::Bytes32, AbiType::Bytes32, AbiType::Uint256,
        AbiType::Uint256, AbiType::Uint256, AbiType::Uint256, AbiType::Uint256, AbiType::Bytes32};
    // The three gas limits must equal those in wire(): 100000 is 0x186a0, 150000 is 0x249f0 and
    // 60000 is 0xea60. If only one side changes, the EntryPoint computes another hash and the
    // signatures fail.
    auto inner = wallet::abiEncode(
        types, {addressKey(sender), nonce, h("0x"), h(callData), Uint256(100000), Uint256(150000),
                Uint256(60000), fee.maxFeePerGas, fee.maxPriorityFeePerGas, h("0x")});
    auto innerHash = wallet::keccak256(inner);
    // The second round binds the hash to one EntryPoint and one chain, so a signature cannot be
    // used on another.
    auto outer = wallet::abiEncode({AbiType::Bytes32, AbiType::Address, AbiType::Uint256},
                                   {wallet::Bytes(innerHash.begin(), innerHash.end()),
                                    addressKey(wallet::kEntryPointV06), Uint256(wallet::kChainId)});
    return wallet::bytesToHex(wallet::keccak256(outer));
  }
  json wire() const {
    return {{"sender", sender},
            {"nonce", wallet::toQuantity(nonce)},
            {"initCode", "0x"},
            {"callData", callData},
            {"callGasLimit", "0x186a0"},
            {"verificationGasLimit", "0x249f0"},
            {"preVerificationGas", "0xea60"},
            {"maxFeePerGas", wallet::toQuantity(fee.maxFeePerGas)},
            {"maxPriorityFeePerGas", wallet::toQuantity(fee.maxPriorityFeePerGas)},
            {"paymasterAndData", "0x"},
            {"signature", signature}};
  }
  json submission() const {
    return {{"userOp", wire()}, {"entryPoint", std::string(wallet::kEntryPointV06)}};
  }
};

// Signs the 32 raw bytes of the hash with the personal-message prefix, not its hex text.
std::string signLocally(const wallet::PrivateKey& key, const std::string& hash) {
  return wallet::signPersonalMessage(key, wallet::hexToHash32(hash));
}

// Appends the second signature without its "0x": 65 + 65 bytes give the 130 the account reads.
// Order matters; the tests put the user's shard first and Shard B last.
std::string joined(const std::string& first, const std::string& second) {
  return first + second.substr(2);
}

// A plain transfer of ETH: the account's execute with empty call data.
std::string executeEth(const std::string& to, const Uint256& amount) {
  return wallet::encodeFunctionCall(
      {"execute", {AbiType::Address, AbiType::Uint256, AbiType::Bytes}},
      {addressKey(to), amount, wallet::Bytes{}});
}
// Two calls nested: the token transfer is encoded first and becomes the data of execute, which
// calls the token contract with no ETH.
std::string executeUsdg(const std::string& to, const Uint256& amount) {
  auto transfer = wallet::hexToBytes(wallet::encodeFunctionCall(
      {"transfer", {AbiType::Address, AbiType::Uint256}}, {addressKey(to), amount}));
  return wallet::encodeFunctionCall(
      {"execute", {AbiType::Address, AbiType::Uint256, AbiType::Bytes}},
      {addressKey(wallet::kUsdgAddress), Uint256(0), transfer});
}
// Not wrapped in execute: the operation's call data invokes the account's own function directly.
std::string rotateShardA(const std::string& newShardA) {
  return wallet::encodeFunctionCall({"rotateShardA", {AbiType::Address}}, {addressKey(newShardA)});
}

/// The operation signed by Shard A locally and Shard B through the co-sign endpoint.
Op signedByAB(const TestWallet& w, const std::string& callData) {
  // The nonce is read from the chain, so an earlier operation of the same wallet must be included
  // before the next is built, or both get the same nonce.
  Op op{w.address, nextNonce(w.address), callData};
  Answer b = post("/v1/wallets/" + w.address + "/cosign", {{"userOpHash", op.hash()}}, w.bearer());
  EXPECT_EQ(b.status, 200u) << b.text;
  op.signature = joined(signLocally(w.shardA, op.hash()), b.body["signatureB"]);
  return op;
}

// Pairs an authenticator and returns its secret. The code confirmed here is not used up for
// recovery: tests go on to recover with a code from the same step.
std::string confirmTotp(const TestWallet& w) {
  Answer setup = post("/v1/wallets/" + w.address + "/totp/setup", json::object(), w.bearer());
  EXPECT_EQ(setup.status, 200u) << setup.text;
  std::string secret = setup.body["secret"];
  Answer ok = post("/v1/wallets/" + w.address + "/totp/confirm",
                   {{"code", totpCode(secret, now())}}, w.bearer());
  EXPECT_EQ(ok.text, R"({"ok":true})");
  return secret;
}

// One harness serves the whole suite, so tests share its service, database and chain. Each test
// that needs a wallet registers its own and does not depend on what others left behind.
class wallet_service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Checked before the harness is made, since its first member turns this variable into a path
    // and a null pointer cannot become one.
    ASSERT_NE(std::getenv("VARKESTO_STACK_JSON"), nullptr) << "needs the devstack ctest fixture";
    harness() = std::make_unique<Harness>();
  }
  static void TearDownTestSuite() { harness().reset(); }
  // Undoes a clock shift left by an earlier test, even one that stopped at a failed assertion.
  void SetUp() override { harness()->clockOffset = 0; }
};

TEST_F(wallet_service, registration_deploys_and_funds_the_account) {
  auto a = wallet::PrivateKey::generate();
  auto c = wallet::PrivateKey::generate();
  Answer answer = post("/v1/wallets", {{"address", wallet::addressOf(a)},
                                       {"shardAAddress", wallet::addressOf(a)},
                                       {"shardCAddress", wallet::addressOf(c)}});
  ASSERT_EQ(answer.status, 201u) << answer.text;
  // The members come in the contract's order.
  EXPECT_LT(answer.text.find("\"address\""), answer.text.find("\"shardBAddress\""));
  EXPECT_LT(answer.text.find("\"shardCAddress\""), answer.text.find("\"apiKey\""));
  EXPECT_EQ(answer.body["chainId"], 4663);
  EXPECT_EQ(answer.body["shardCAddress"], wallet::addressOf(c));
  std::string address = answer.body["address"];
  EXPECT_TRUE(wallet::isAddress(address));
  // An address without a contract answers "0x", so anything else shows that the account was
  // deployed.
  EXPECT_NE(rpc("eth_getCode", {address, "latest"}), "0x");
  // The contract itself must name the Shard A that was sent; the service's answer alone would not
  // prove it.
  EXPECT_EQ(shardAOf(address), addressKey(wallet::addressOf(a)));
  // One ether in wei here, and 1000 USDG in millionths below: the starting funds that other tests
  // spend from.
  EXPECT_EQ(ethBalance(address), Uint256(1000000000000000000ULL));
  EXPECT_EQ(usdgBalance(address), Uint256(1000000000));
  EXPECT_EQ(answer.body["apiKey"].get<std::string>().size(), 64u);
  EXPECT_NE(answer.body["apiKey"], registerWallet().apiKey);
}

TEST_F(wallet_service, refuses_bad_registrations_with_json) {
  const std::string a = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
  const std::string c = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
  // In order: not an object, Shard A missing, Shard C missing, a mixed-case address that fails its
  // checksum, and one address given for both shards.
  const json cases[] = {json::array(),
                        {{"shardCAddress", c}},
                        {{"shardAAddress", a}},
                        {{"shardAAddress", "0xF39fd6e51aad88F6F4ce6aB8827279cffFb92266"},
                         {"shardCAddress", c}},  // one letter's case changed
                        {{"shardAAddress", a}, {"shardCAddress", a}}};
  for (const auto& body : cases) {
    Answer answer = post("/v1/wallets", body);
    EXPECT_EQ(answer.status, 400u) << body;
    EXPECT_TRUE(answer.body.contains("error")) << answer.text;
  }
}

TEST_F(wallet_service, cosign_needs_the_wallets_own_api_key) {
  TestWallet w = registerWallet();
  // A second registered wallet supplies a key that is valid in itself but belongs to another
  // account.
  TestWallet other = registerWallet();
  const std::string path = "/v1/wallets/" + w.address + "/cosign";
  const json body = {{"userOpHash", "0x" + std::string(64, '1')}};
  // No header, an empty token, an unknown one, another wallet's, and the right key under the wrong
  // scheme must all get 401.
  for (std::optional<std::string> auth :
       {std::optional<std::string>{}, std::optional<std::string>{"Bearer "},
        std::optional<std::string>{"Bearer wrong"}, std::optional<std::string>{other.bearer()},
        std::optional<std::string>{"Basic " + w.apiKey}}) {
    Answer answer = post(path, body, auth);
    EXPECT_EQ(answer.status, 401u) << auth.value_or("(none)");
    EXPECT_TRUE(answer.body.contains("error")) << answer.text;
  }
  // With the right key the request gets past authorization, so a malformed hash is now reported as
  // 400, and an unknown wallet below as 404.
  EXPECT_EQ(post(path, {{"userOpHash", "0x1234"}}, w.bearer()).status, 400u);
  EXPECT_EQ(post("/v1/wallets/0x" + std::string(40, 'a') + "/cosign", body, w.bearer()).status,
            404u);
  // Shard B signs exactly as a shard key does: the same hash gives the same signature.
  Answer first = post(path, body, w.bearer());
  EXPECT_EQ(first.text, post(path, body, w.bearer()).text);
}

TEST_F(wallet_service, bundler_answers_on_acceptance_and_the_chain_executes) {
  TestWallet w = registerWallet();
  const std::string recipient = wallet::addressOf(wallet::PrivateKey::generate());

  Op eth = signedByAB(w, executeEth(recipient, Uint256(123456789)));
  Answer first = post("/v1/bundler/userop", eth.submission());
  ASSERT_EQ(first.status, 200u) << first.text;
  EXPECT_EQ(first.body["userOpHash"], eth.hash());
  // The answer holds the hash and nothing else: acceptance is reported before the result on chain
  // is known.
  EXPECT_EQ(first.body.size(), 1u) << first.text;
  // Waiting here also makes sure the nonce has moved on before the next operation reads it.
  EXPECT_TRUE(included(eth.hash()));
  EXPECT_EQ(ethBalance(recipient), Uint256(123456789));

  Op usdg = signedByAB(w, executeUsdg(recipient, Uint256(2500000)));
  // The first operation took nonce 0, so this one must see 1.
  EXPECT_EQ(usdg.nonce, 1);
  Answer second = post("/v1/bundler/userop", usdg.submission());
  ASSERT_EQ(second.status, 200u) << second.text;
  EXPECT_TRUE(included(usdg.hash()));
  EXPECT_EQ(usdgBalance(recipient), Uint256(2500000));

  // The bundler's refusal, verbatim: its JSON-RPC error under "error".
  Answer replay = post("/v1/bundler/userop", eth.submission());
  // The first operation is sent again after its nonce was spent, so the bundler turns it down.
  EXPECT_EQ(replay.status, 400u);
  EXPECT_TRUE(replay.body["error"].contains("code")) << replay.text;
  EXPECT_NE(replay.body["error"]["message"].get<std::string>().find("AA25 invalid account nonce"),
            std::string::npos)
      << replay.text;
}

TEST_F(wallet_service, bundler_refuses_what_the_entry_point_or_the_network_refuses) {
  TestWallet w = registerWallet();
  Op op = signedByAB(w, executeEth(w.shardB, Uint256(1)));
  Op forged = op;
  // Shard A signs twice. The length is right and both signatures are genuine, so only the missing
  // Shard B can cause the refusal.
  forged.signature = joined(signLocally(w.shardA, op.hash()), signLocally(w.shardA, op.hash()));
  // Built by hand rather than with signedByAB, because the tip is part of the hash and has to be
  // lowered before either shard signs.
  Op cheap{w.address, nextNonce(w.address), executeEth(w.shardB, Uint256(1))};
  cheap.fee.maxPriorityFeePerGas = 1;  // below any tip the node suggests
  Answer b =
      post("/v1/wallets/" + w.address + "/cosign", {{"userOpHash", cheap.hash()}}, w.bearer());
  cheap.signature = joined(signLocally(w.shardA, cheap.hash()), b.body["signatureB"]);
  struct Case {
    const Op& op;
    const char* says;
  } cases[] = {{forged, "Invalid UserOperation signature"},
               {cheap, "maxPriorityFeePerGas must be at least"}};
  for (const auto& c : cases) {
    Answer refused = post("/v1/bundler/userop", c.op.submission());
    EXPECT_EQ(refused.status, 400u) << refused.text;
    EXPECT_NE(refused.text.find(c.says), std::string::npos) << refused.text;
  }
  // Neither refused operation may reach the chain, so the account's nonce is still unused.
  EXPECT_EQ(nextNonce(w.address), 0);
}

TEST_F(wallet_service, a_call_that_reverts_is_the_chains_to_report) {
  // More ETH than the account holds: valid to the bundler, reverted in the account.
  TestWallet w = registerWallet();
  // Five ether against the one ether received at registration.
  Op tooMuch = signedByAB(w, executeEth(w.shardB, Uint256(1) * 1000000000000000000ULL * 5));
  Answer answer = post("/v1/bundler/userop", tooMuch.submission());
  // Both outcomes are allowed: the bundler may accept the operation, and then its log must report
  // failure, or it may refuse it with an error.
  if (answer.status == 200u) {
    EXPECT_FALSE(included(tooMuch.hash()));
  } else {
    EXPECT_EQ(answer.status, 400u) << answer.text;
    EXPECT_TRUE(answer.body.contains("error")) << answer.text;
  }
}

TEST_F(wallet_service, held_senders_go_to_the_manual_bundler) {
  // Only the controller's test releases the manual bundler; this one leaves its operation there.
  TestWallet w = registerWallet();
  // The mode is set for one sender, so other wallets keep going to the automatic bundler.
  ASSERT_EQ(post("/dev/bundler-mode", {{"sender", w.address}, {"mode", "manual"}}).status, 200u);
  Op op = signedByAB(w, executeEth(w.shardB, Uint256(5)));
  Answer held = post("/v1/bundler/userop", op.submission());
  ASSERT_EQ(held.status, 200u) << held.text;
  // Looks for the wallet in the text of a bundler's pending operations. Dump and address both go
  // through addressKey, so they are compared in the same form.
  auto known = [&](const char* bundler) {
    json dump = {{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "debug_bundler_dumpMempool"},
                 {"params", json::array({std::string(wallet::kEntryPointV06)})}};
    Answer a = send("POST", harness()->stack[bundler], dump.dump(), std::nullopt);
    return addressKey(a.text).find(addressKey(w.address)) != std::string::npos;
  };
  // Checking both bundlers shows that the operation was moved to one, not copied to both.
  EXPECT_TRUE(known("manualBundler"));
  EXPECT_FALSE(known("bundler"));
  ASSERT_EQ(post("/dev/bundler-mode", {{"sender", w.address}, {"mode", "auto"}}).status, 200u);
  Op other = signedByAB(registerWallet(), executeEth(w.shardB, Uint256(6)));
  ASSERT_EQ(post("/v1/bundler/userop", other.submission()).status, 200u);
  EXPECT_TRUE(included(other.hash()));  // the automatic bundler
  // An unknown mode and a missing sender must be refused.
  for (const json& bad : {json{{"sender", w.address}, {"mode", "later"}}, json{{"mode", "auto"}}})
    EXPECT_EQ(post("/dev/bundler-mode", bad).status, 400u) << bad.dump();
}

TEST_F(wallet_service, bundler_checks_entry_point_sender_and_shape) {
  TestWallet w = registerWallet();
  Op op = signedByAB(w, executeEth(w.shardB, Uint256(1)));
  json wrongEntryPoint = op.submission();
  // A real address, but not that of the v0.6 EntryPoint this service works with.
  wrongEntryPoint["entryPoint"] = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
  json stranger = op.submission();
  // Only the sender changes and the old signature stays; the answer must complain about the
  // unknown sender, not about the signature.
  stranger["userOp"]["sender"] = wallet::addressOf(wallet::PrivateKey::generate());
  json noNonce = op.submission();
  noNonce["userOp"].erase("nonce");
  struct Case {
    json body;
    const char* says;
  } cases[] = {{wrongEntryPoint, "unsupported entry point"},
               {stranger, "unknown sender"},
               {noNonce, "userOp.nonce is missing or malformed"},
               {json::array(), "JSON object"}};
  for (const auto& c : cases) {
    Answer answer = post("/v1/bundler/userop", c.body);
    EXPECT_EQ(answer.status, 400u) << c.says;
    EXPECT_NE(answer.text.find(c.says), std::string::npos) << answer.text;
  }
  // None of the spoiled copies may have carried the valid operation on to the chain.
  EXPECT_EQ(nextNonce(w.address), 0);
}

TEST_F(wallet_service, dev_control_makes_the_next_submissions_fail_verbatim) {
  TestWallet w = registerWallet();
  const std::string body = R"({"error":{"code":-32601,"message":"BUNDLER_ERROR"}})";
  // Scoped to this wallet: other tests submit to the same service meanwhile.
  ASSERT_EQ(post("/dev/bundler-failures",
                 {{"count", 2}, {"status", 503}, {"body", body}, {"sender", w.address}})
                .status,
            200u);
  // A second failure order, for another wallet, must neither replace the first nor add to it.
  TestWallet other = registerWallet();
  ASSERT_EQ(post("/dev/bundler-failures",
                 {{"count", 1}, {"status", 500}, {"body", "x"}, {"sender", other.address}})
                .status,
            200u);
  Op op = signedByAB(w, executeEth(w.shardB, Uint256(7)));
  for (int i = 0; i < 2; ++i) {
    Answer failed = post("/v1/bundler/userop", op.submission());
    EXPECT_EQ(failed.status, 503u);
    EXPECT_EQ(failed.text, body);
  }
  // The same signed operation is accepted on the third try, so the two ordered failures left its
  // nonce unspent.
  Answer through = post("/v1/bundler/userop", op.submission());
  EXPECT_EQ(through.status, 200u) << through.text;
  // Status 200 is no failure, and "0x12" is no address.
  for (const json& bad : {json{{"count", 1}, {"status", 200}, {"body", ""}},
                          json{{"count", 1}, {"status", 500}, {"body", ""}, {"sender", "0x12"}}}) {
    EXPECT_EQ(post("/dev/bundler-failures", bad).status, 400u) << bad.dump();
  }
}

TEST_F(wallet_service, totp_pairing_confirms_only_a_current_code) {
  TestWallet w = registerWallet();
  const std::string base = "/v1/wallets/" + w.address;
  // Nothing has been set up yet, so there is no secret to check the code against: 409 rather than
  // 400.
  EXPECT_EQ(post(base + "/totp/confirm", {{"code", "123456"}}, w.bearer()).status, 409u);
  EXPECT_EQ(post(base + "/totp/setup", json::object(), "Bearer nope").status, 401u);
  Answer setup = post(base + "/totp/setup", json::object(), w.bearer());
  ASSERT_EQ(setup.status, 200u);
  std::string secret = setup.body["secret"];
  EXPECT_EQ(setup.body["uri"], totpUri(secret, w.address));
  // The cases share one pairing and run in order. 90 seconds is three steps back and too old,
  // while 30 is one step and allowed; refused codes before it must leave the pairing open.
  struct Case {
    std::string code;
    unsigned status;
  } cases[] = {{totpCode(secret, now() - 90), 400},
               {"12345", 400},
               {totpCode(secret, now() - 30), 200}};  // one step of drift
  for (const auto& c : cases) {
    Answer answer = post(base + "/totp/confirm", {{"code", c.code}}, w.bearer());
    EXPECT_EQ(answer.status, c.status) << c.code;
    EXPECT_EQ(answer.body["ok"], c.status == 200) << answer.text;
  }
}

TEST_F(wallet_service, recovery_cosigning_needs_a_confirmed_secret_and_a_current_code) {
  TestWallet w = registerWallet();
  const std::string path = "/v1/wallets/" + w.address + "/recover";
  const std::string hash = "0x" + std::string(64, 'c');
  // Without a confirmed secret recovery is closed, so the answer is 403 and not the 401 of a wrong
  // code.
  EXPECT_EQ(post(path, {{"code", "000000"}, {"userOpHash", hash}}).status, 403u);
  Answer pending = post("/v1/wallets/" + w.address + "/totp/setup", json::object(), w.bearer());
  std::string unconfirmed = pending.body["secret"];
  // The code is right for the pending secret, yet it does not count until that secret is
  // confirmed.
  EXPECT_EQ(post(path, {{"code", totpCode(unconfirmed, now())}, {"userOpHash", hash}}).status,
            403u);
  // Runs the setup again and confirms the secret from that second answer, so the codes below use
  // this one.
  std::string secret = confirmTotp(w);
  // A missing, a wrong and a four-step-old code are refused with 401. The last case has a good
  // code and a bad hash, hence 400.
  struct Case {
    json body;
    unsigned status;
  } cases[] = {{{{"userOpHash", hash}}, 401},
               {{{"code", "000000"}, {"userOpHash", hash}}, 401},
               {{{"code", totpCode(secret, now() - 120)}, {"userOpHash", hash}}, 401},
               {{{"code", totpCode(secret, now())}, {"userOpHash", "0x12"}}, 400}};
  for (const auto& c : cases) {
    Answer answer = post(path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_TRUE(answer.body.contains("error")) << answer.text;
  }
  // The refused attempts must not have opened the lookup that hands out the key after a recovery.
  EXPECT_FALSE(get("/v1/wallets/" + w.address).body.contains("apiKey"));
}

TEST_F(wallet_service, recovery_rotates_shard_a_and_the_lookup_hands_out_the_key_once) {
  TestWallet w = registerWallet();
  std::string secret = confirmTotp(w);
  auto newA = wallet::PrivateKey::generate();
  // The key of the old Shard A is treated as lost: Shard C and Shard B alone sign this rotation.
  Op op{w.address, nextNonce(w.address), rotateShardA(wallet::addressOf(newA))};
  std::string sigC = signLocally(w.shardC, op.hash());
  const std::string code = totpCode(secret, now());
  // No bearer is sent: a user who lost the device has no API key either, so the authenticator code
  // takes its place.
  Answer b =
      post("/v1/wallets/" + w.address + "/recover", {{"code", code}, {"userOpHash", op.hash()}});
  ASSERT_EQ(b.status, 200u) << b.text;
  op.signature = joined(sigC, b.body["signatureB"]);
  Answer rotated = post("/v1/bundler/userop", op.submission());
  ASSERT_EQ(rotated.status, 200u) << rotated.text;
  ASSERT_TRUE(included(op.hash()));
  // RFC 6238 5.2: the code that opened this recovery opens no other.
  Answer again =
      post("/v1/wallets/" + w.address + "/recover", {{"code", code}, {"userOpHash", op.hash()}});
  EXPECT_EQ(again.status, 401u);
  EXPECT_NE(again.text.find("already used"), std::string::npos) << again.text;
  EXPECT_EQ(shardAOf(w.address), addressKey(wallet::addressOf(newA)));

  // The address is written in its normalised form here, which must find the same wallet.
  Answer lookup = get("/v1/wallets/" + addressKey(w.address));
  ASSERT_EQ(lookup.status, 200u);
  EXPECT_EQ(lookup.body["shardBAddress"], w.shardB);
  // The first lookup after the rotation hands out the key; the one right after it no longer does.
  EXPECT_EQ(lookup.body["apiKey"], w.apiKey);
  EXPECT_FALSE(get("/v1/wallets/" + w.address).body.contains("apiKey"));

  // The old device key no longer counts; the new one does.
  Op old = signedByAB(w, executeEth(w.shardB, Uint256(1)));
  // Shard B still co-signs, because the API key is valid, but the account no longer accepts the
  // old Shard A next to it.
  EXPECT_NE(
      post("/v1/bundler/userop", old.submission()).text.find("Invalid UserOperation signature"),
      std::string::npos);
  w.shardA = newA;
  Answer sent =
      post("/v1/bundler/userop", signedByAB(w, executeEth(w.shardB, Uint256(1))).submission());
  EXPECT_EQ(sent.status, 200u) << sent.text;
}

TEST_F(wallet_service, lookup_hands_out_the_key_only_once_the_cosigned_rotation_is_on_chain) {
  TestWallet w = registerWallet();
  std::string secret = confirmTotp(w);
  auto newA = wallet::PrivateKey::generate();
  Op op{w.address, nextNonce(w.address), rotateShardA(wallet::addressOf(newA))};
  Answer b = post("/v1/wallets/" + w.address + "/recover",
                  {{"code", totpCode(secret, now())}, {"userOpHash", op.hash()}});
  ASSERT_EQ(b.status, 200u) << b.text;
  // Co-signed, a current code used, nothing executed: an anonymous lookup gets no key.
  Answer early = get("/v1/wallets/" + w.address);
  EXPECT_EQ(early.status, 200u);
  EXPECT_FALSE(early.body.contains("apiKey")) << early.text;
  // The account still names the old Shard A, which is why the lookup above kept the key back.
  EXPECT_EQ(shardAOf(w.address), addressKey(wallet::addressOf(w.shardA)));

  op.signature = joined(signLocally(w.shardC, op.hash()), b.body["signatureB"]);
  ASSERT_EQ(post("/v1/bundler/userop", op.submission()).status, 200u);
  EXPECT_EQ(get("/v1/wallets/" + w.address).body["apiKey"], w.apiKey);
  EXPECT_FALSE(get("/v1/wallets/" + w.address).body.contains("apiKey"));
}

TEST_F(wallet_service, lookup_keeps_the_key_after_five_minutes) {
  TestWallet w = registerWallet();
  std::string secret = confirmTotp(w);
  // An arbitrary hash is enough: the service co-signs any well-formed one, and it is never
  // submitted.
  Answer b = post("/v1/wallets/" + w.address + "/recover",
                  {{"code", totpCode(secret, now())}, {"userOpHash", "0x" + std::string(64, 'd')}});
  ASSERT_EQ(b.status, 200u);
  // Moves the service one second past the window. Only its clock changes, so the test does not
  // have to wait.
  harness()->clockOffset = kCredentialWindowSeconds + 1;
  Answer lookup = get("/v1/wallets/" + w.address);
  EXPECT_EQ(lookup.status, 200u);
  EXPECT_FALSE(lookup.body.contains("apiKey")) << lookup.text;
  EXPECT_EQ(get("/v1/wallets/0x" + std::string(40, 'b')).status, 404u);
}

TEST_F(wallet_service, wrong_recovery_codes_close_recovery_for_five_minutes) {
  TestWallet w = registerWallet();
  std::string secret = confirmTotp(w);
  const std::string path = "/v1/wallets/" + w.address + "/recover";
  const std::string hash = "0x" + std::string(64, 'e');
  // Ten steps old, far outside the one step of drift, so it is refused as a wrong code.
  const std::string wrong = totpCode(secret, now() - 300);
  // Each attempt up to the limit still gets 401; only the request after them meets the lockout.
  for (unsigned i = 0; i < kMaxWrongRecoveryCodes; ++i) {
    EXPECT_EQ(post(path, {{"code", wrong}, {"userOpHash", hash}}).status, 401u) << i;
  }
  // Even the correct code is turned away while recovery is closed, so guessing on brings nothing.
  Answer locked = post(path, {{"code", totpCode(secret, now())}, {"userOpHash", hash}});
  EXPECT_EQ(locked.status, 429u);
  EXPECT_TRUE(locked.body.contains("error")) << locked.text;
  harness()->clockOffset = kRecoveryLockoutSeconds + 1;
  // The code is made from now(), which includes the shift, so it is current for the service.
  EXPECT_EQ(post(path, {{"code", totpCode(secret, now())}, {"userOpHash", hash}}).status, 200u);
}

// A function with a return value cannot use ASSERT, so a failure is recorded and an empty string
// returned for the caller to go on with.
std::string challengeFor(const std::string& address) {
  Answer a = post("/v1/wallets/" + address + "/credential/challenge", json::object());
  EXPECT_EQ(a.status, 200u) << a.text;
  return a.body.is_object() ? a.body.value("challenge", "") : "";
}

/// personal_sign of the credential text for `address` and `challenge`.
std::string credentialSignature(const wallet::PrivateKey& key, const std::string& address,
                                const std::string& challenge) {
  // The text comes from the shared contract header; signer and service must build it byte for byte
  // alike, or another signer is recovered.
  const std::string text = wallet::service::credentialMessage(address, challenge);
  return wallet::signPersonalMessage(
      key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Answer reissue(const std::string& address, const json& body) {
  return post("/v1/wallets/" + address + "/credential/reissue", body);
}

/// A whole credential request: a fresh challenge answered by `key`.
Answer reissueWith(const TestWallet& w, const wallet::PrivateKey& key, bool rotate = false) {
  // Each request needs its own challenge, since one that was answered successfully is not accepted
  // again.
  const std::string challenge = challengeFor(w.address);
  return reissue(w.address, {{"challenge", challenge},
                             {"signature", credentialSignature(key, w.address, challenge)},
                             {"rotate", rotate}});
}

/// The same signature with s replaced by n - s and v flipped: valid ECDSA, but high s.
std::string highSTwin(const std::string& signature) {
  // The order of the secp256k1 group. For a signature (r, s), (r, n - s) is valid as well once the
  // recovery value is flipped.
  const Uint256 n =
      wallet::parseQuantity("0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  // The text holds "0x", 64 digits of r, 64 of s and 2 of v, so s starts at 2 + 64 = 66 and v at
  // 130.
  const Uint256 s = wallet::parseQuantity("0x" + signature.substr(66, 64));
  const std::string v = signature.substr(130) == "1b" ? "1c" : "1b";
  return signature.substr(0, 66) + wallet::bytesToHex(wallet::toWord(n - s)).substr(2) + v;
}

TEST_F(wallet_service, credential_request_gives_the_current_shard_a_the_api_key_again) {
  TestWallet w = registerWallet();
  Answer challenge = post("/v1/wallets/" + w.address + "/credential/challenge", json::object());
  ASSERT_EQ(challenge.status, 200u) << challenge.text;
  const std::string text = challenge.body["challenge"];
  EXPECT_EQ(text.size(), 66u);
  EXPECT_TRUE(wallet::isHex(text)) << text;
  // Two seconds of tolerance cover the time between the service's reading of the clock and this
  // one.
  EXPECT_NEAR(challenge.body["expiresAt"].get<double>(), now() + kChallengeSeconds, 2);
  // A second challenge differs from the first and does not cancel it: the first is answered below.
  EXPECT_NE(challengeFor(w.address), text);

  Answer answer =
      reissue(w.address,
              {{"challenge", text}, {"signature", credentialSignature(w.shardA, w.address, text)}});
  ASSERT_EQ(answer.status, 200u) << answer.text;
  // Compared as text, so the answer may hold nothing besides the key.
  EXPECT_EQ(answer.text, json({{"apiKey", w.apiKey}}).dump());
  // Asking without rotate leaves the key as it was, so the bearer from registration keeps working.
  EXPECT_EQ(post("/v1/wallets/" + w.address + "/cosign",
                 {{"userOpHash", "0x" + std::string(64, '2')}}, w.bearer())
                .status,
            200u);
  // The plain lookup is as it was: knowing an address is still not a login.
  EXPECT_FALSE(get("/v1/wallets/" + w.address).body.contains("apiKey"));
}

TEST_F(wallet_service, credential_request_refusals) {
  TestWallet w = registerWallet();
  TestWallet other = registerWallet();
  const std::string unknown = "0x" + std::string(40, 'b');
  auto signedBody = [&](const wallet::PrivateKey& key, const std::string& challenge) {
    return json{{"challenge", challenge},
                {"signature", credentialSignature(key, w.address, challenge)}};
  };
  // Answered once with success, which spends it for the case below.
  const std::string used = challengeFor(w.address);
  ASSERT_EQ(reissue(w.address, signedBody(w.shardA, used)).status, 200u);
  struct Case {
    const char* what;
    // A function rather than a ready answer, so each challenge is issued when its case runs. The
    // status tells the refusals apart: 401 for a challenge or signature that is not acceptable,
    // 403 for a genuine signature by the wrong signer, 400 for a malformed body, 404 for an
    // unknown wallet.
    std::function<Answer()> send;
    unsigned status;
  } cases[] = {
      {"challenge for an unknown wallet",
       [&] { return post("/v1/wallets/" + unknown + "/credential/challenge", json::object()); },
       404},
      {"reissue for an unknown wallet",
       [&] { return reissue(unknown, signedBody(w.shardA, challengeFor(w.address))); }, 404},
      {"a challenge never issued",
       [&] { return reissue(w.address, signedBody(w.shardA, "0x" + std::string(64, '7'))); }, 401},
      {"a used challenge", [&] { return reissue(w.address, signedBody(w.shardA, used)); }, 401},
      {"another wallet's challenge",
       [&] { return reissue(w.address, signedBody(w.shardA, challengeFor(other.address))); }, 401},
      {"an expired challenge",
       [&] {
         const std::string challenge = challengeFor(w.address);
         // At an age of kChallengeSeconds the challenge already counts as expired. The clock goes
         // back before the lambda returns, so the later cases are not affected.
         harness()->clockOffset = kChallengeSeconds;
         Answer a = reissue(w.address, signedBody(w.shardA, challenge));
         harness()->clockOffset = 0;
         return a;
       },
       401},
      {"not a signature",
       [&] {
         return reissue(w.address, {{"challenge", challengeFor(w.address)}, {"signature", "0x12"}});
       },
       401},
      {"the high-s twin of Shard A's signature",
       [&] {
         const std::string challenge = challengeFor(w.address);
         json body = signedBody(w.shardA, challenge);
         // The twin recovers to Shard A too; refusing it leaves one accepted form per signature.
         body["signature"] = highSTwin(body["signature"]);
         return reissue(w.address, body);
       },
       401},
      {"signed by Shard C",
       [&] { return reissue(w.address, signedBody(w.shardC, challengeFor(w.address))); }, 403},
      {"signed by a stranger",
       [&] {
         return reissue(w.address,
                        signedBody(wallet::PrivateKey::generate(), challengeFor(w.address)));
       },
       403},
      {"Shard A's signature of another wallet's text",
       [&] {
         // The challenge is this wallet's own but the signed text names another, so the signature
         // recovers to an unrelated address: 403.
         const std::string challenge = challengeFor(w.address);
         return reissue(w.address,
                        {{"challenge", challenge},
                         {"signature", credentialSignature(w.shardA, other.address, challenge)}});
       },
       403},
      {"no signature",
       [&] {
         return reissue(w.address, {{"challenge", challengeFor(w.address)}});
       },
       400},
      {"rotate not a boolean",
       [&] {
         json body = signedBody(w.shardA, challengeFor(w.address));
         body["rotate"] = "yes";
         return reissue(w.address, body);
       },
       400},
      {"not a JSON object", [&] { return reissue(w.address, json::array()); }, 400},
  };
  for (const auto& c : cases) {
    Answer answer = c.send();
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
    EXPECT_TRUE(answer.body.is_object() && answer.body["error"].is_string())
        << c.what << ": " << answer.text;
  }
  // Nothing of that changed the key.
  EXPECT_EQ(reissueWith(w, w.shardA).body["apiKey"], w.apiKey);
}

TEST_F(wallet_service, a_wallet_keeps_only_its_newest_challenges_open) {
  TestWallet w = registerWallet();
  std::vector<std::string> issued;
  // The <= issues one more than the limit, so exactly the oldest is pushed out.
  for (size_t i = 0; i <= kMaxOpenChallenges; ++i) issued.push_back(challengeFor(w.address));
  auto answerWithA = [&](const std::string& challenge) {
    return reissue(w.address, {{"challenge", challenge},
                               {"signature", credentialSignature(w.shardA, w.address, challenge)}});
  };
  EXPECT_EQ(answerWithA(issued.front()).status, 401u);
  // The second one issued is now the oldest still open, and using it leaves the others open.
  EXPECT_EQ(answerWithA(issued[1]).status, 200u);
  EXPECT_EQ(answerWithA(issued.back()).status, 200u);
}

TEST_F(wallet_service, credential_rotation_revokes_the_old_key) {
  TestWallet w = registerWallet();
  // Asks for a new key instead of the current one; the answer carries the replacement.
  Answer rotated = reissueWith(w, w.shardA, true);
  ASSERT_EQ(rotated.status, 200u) << rotated.text;
  const std::string newKey = rotated.body["apiKey"];
  EXPECT_EQ(newKey.size(), 64u);
  EXPECT_NE(newKey, w.apiKey);
  const std::string path = "/v1/wallets/" + w.address + "/cosign";
  const json body = {{"userOpHash", "0x" + std::string(64, '3')}};
  // The old key is refused exactly as a key never issued.
  Answer old = post(path, body, w.bearer());
  EXPECT_EQ(old.status, 401u);
  // Equal texts mean the answer does not reveal that this key was once valid.
  EXPECT_EQ(old.text, post(path, body, "Bearer " + std::string(64, 'f')).text);
  // The revocation holds for the other endpoints that need a key, not just for co-signing.
  EXPECT_EQ(post("/v1/wallets/" + w.address + "/totp/setup", json::object(), w.bearer()).status,
            401u);
  EXPECT_EQ(post(path, body, "Bearer " + newKey).status, 200u);
  // Asked again without rotating: the new key.
  EXPECT_EQ(reissueWith(w, w.shardA).body["apiKey"], newKey);
}

TEST_F(wallet_service, credential_request_without_the_chain_hands_out_nothing) {
  TestWallet w = registerWallet();
  Harness& h = *harness();
  // A second service on the same store, but with a chain address where no node of the stack
  // listens.
  DevChain unreachable{"http://127.0.0.1:9", {h.setup["factory"], h.setup["funder"]}};
  WalletService cut{h.store, {unreachable, h.bundler, h.manualBundler, h.stack["priceService"]}};
  auto call = [&](std::string path, std::string body) {
    // Calls the handler directly, since this service has no HTTP server of its own.
    return platform::runBlocking(
        cut.handle({.method = "POST", .path = std::move(path), .body = std::move(body)}));
  };
  const std::string base = "/v1/wallets/" + w.address + "/credential/";
  // Issuing a challenge works without the chain; only the reissue needs to ask who Shard A is.
  const std::string challenge = json::parse(call(base + "challenge", "").body)["challenge"];
  ServerResponse answer = call(
      base + "reissue", json({{"challenge", challenge},
                              {"signature", credentialSignature(w.shardA, w.address, challenge)},
                              {"rotate", true}})
                            .dump());
  // Without the chain the current Shard A cannot be established, so the request fails instead of
  // relying on the service's own record.
  EXPECT_EQ(answer.status, 502u) << answer.body;
  EXPECT_EQ(answer.body.find(w.apiKey), std::string::npos);
  // The request asked for a rotation; a failure must not leave the wallet with a key nobody was
  // told.
  EXPECT_EQ(h.store.findWallet(w.address)->apiKey, w.apiKey);
}

TEST_F(wallet_service, a_recovered_wallet_gets_the_key_with_its_new_shard_a_only) {
  TestWallet w = registerWallet();
  std::string secret = confirmTotp(w);
  auto newA = wallet::PrivateKey::generate();
  Op op{w.address, nextNonce(w.address), rotateShardA(wallet::addressOf(newA))};
  Answer b = post("/v1/wallets/" + w.address + "/recover",
                  {{"code", totpCode(secret, now())}, {"userOpHash", op.hash()}});
  ASSERT_EQ(b.status, 200u) << b.text;
  op.signature = joined(signLocally(w.shardC, op.hash()), b.body["signatureB"]);
  ASSERT_EQ(post("/v1/bundler/userop", op.submission()).status, 200u);
  ASSERT_TRUE(included(op.hash()));
  // The lookup's answer is lost: the service's own record still names the old Shard A.
  EXPECT_EQ(addressKey(harness()->store.findWallet(w.address)->shardAAddress),
            addressKey(wallet::addressOf(w.shardA)));

  // The record still names this key, so a 403 proves that the service asks the contract.
  Answer old = reissueWith(w, w.shardA);
  EXPECT_EQ(old.status, 403u) << old.text;
  EXPECT_FALSE(old.body.contains("apiKey")) << old.text;
  // The new Shard A gets the existing key, although no lookup has updated the record.
  Answer recovered = reissueWith(w, newA);
  ASSERT_EQ(recovered.status, 200u) << recovered.text;
  EXPECT_EQ(recovered.body["apiKey"], w.apiKey);
  w.shardA = newA;
  Answer sent =
      post("/v1/bundler/userop", signedByAB(w, executeEth(w.shardB, Uint256(1))).submission());
  EXPECT_EQ(sent.status, 200u) << sent.text;
}

TEST_F(wallet_service, state_survives_a_restart) {
  TestWallet w = registerWallet();
  // Opens the same file a second time in place of a restart, so what it finds must have been
  // written to disk.
  ServiceStore reopened((harness()->dir / "wallet-service.db").string());
  auto record = reopened.findWallet(w.address);
  ASSERT_TRUE(record);
  // The stored private key must yield the address given at registration, or the service could not
  // co-sign after a restart.
  EXPECT_EQ(record->shardB.address(), w.shardB);
  EXPECT_EQ(record->apiKey, w.apiKey);
  // The file holds private keys and API keys, so only its owner may read or write it.
  EXPECT_EQ(std::filesystem::status(harness()->dir / "wallet-service.db").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(wallet_service, dev_controls_fund_and_set_the_price) {
  const std::string someone = wallet::addressOf(wallet::PrivateKey::generate());
  ASSERT_EQ(post("/dev/fund", {{"address", someone}, {"eth", "0.25"}, {"usdg", "12.5"}}).status,
            200u);
  // 0.25 ether is 250000000000000000 wei, and 12.5 USDG below is 12500000 units: decimal text must
  // convert without rounding.
  EXPECT_EQ(ethBalance(someone), Uint256(250000000000000000ULL));
  EXPECT_EQ(usdgBalance(someone), Uint256(12500000));
  // Amounts are plain decimals; exponent notation is refused rather than read as 1000.
  EXPECT_EQ(post("/dev/fund", {{"address", someone}, {"eth", "1e3"}}).status, 400u);

  ASSERT_EQ(post("/dev/price", {{"usd", 1234.5}}).status, 200u);
  Answer price = send("GET",
                      harness()->stack["priceService"].get<std::string>() +
                          "/api/v3/simple/price?ids=ethereum&vs_currencies=usd",
                      std::nullopt, std::nullopt);
  // Read from the price service itself, which shows that the wallet service passed the new price
  // on.
  EXPECT_EQ(price.text, R"({"ethereum":{"usd":1234.5}})");
  EXPECT_EQ(post("/dev/price", {{"usd", 3000}}).status, 200u);  // the stack is shared
  EXPECT_EQ(get("/health").status, 200u);
}

}  // namespace
}  // namespace varkesto::devstack
