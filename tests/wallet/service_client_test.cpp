/*
 * Runs the wallet and the co-signer against a local HTTP server whose answers are set by path, and
 * checks both the results and the exact requests that went out. A test fills the replies, runs a
 * task to its end with runBlocking, and then reads what the server recorded. Expected hashes and
 * signatures are worked out again with the wallet's own functions, which holds because signing the
 * same hash twice gives the same signature. Errors are turned into values, either the message or
 * the typed refusal, so that they can be compared. The one-shot and lookup checks only build
 * requests and send none.
 */
#include <map>

#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "tests/platform/test_server.hpp"
#include "tests/wallet/signed_transfer.hpp"
#include "wallet/constants.hpp"
#include "wallet/pre_verification_gas.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

using platform::runBlocking;
using platform::Task;
using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

const std::string kWallet = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const std::string kShardB = "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB";
const std::string kTo = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
// Passed as the fallback base address where a test gives its own. A call that wrongly took the
// fallback would not reach the test's server.
const std::string kUnused = "http://127.0.0.1:9/unused";

// A stand-in wallet service: answers by path, records everything.
struct FakeService {
  // Looked up when a request arrives, so a test can change an answer between two calls on the same
  // wallet. Declared before the server because its handler reads this map: members are built in
  // order and destroyed in reverse, so the map outlives the server.
  std::map<std::string, Reply> replies;
  // The handler keeps `this`, so the object has to stay where it was built. A path without an
  // entry gets a 404 that names it, which makes a wrong route show up in the failure text.
  TestServer server{[this](const RecordedRequest& r) {
    auto it = replies.find(r.path);
    return it == replies.end() ? Reply{.status = 404, .body = "no route " + r.path} : it->second;
  }};
  std::string url() const { return server.baseUrl(); }
  // Call it only after a request has been recorded; with none there is no last element to refer
  // to.
  const RecordedRequest& last() const { return server.requests().back(); }
  const RecordedRequest& at(std::size_t i) const { return server.requests().at(i); }
};

Reply json(std::string body) {
  return Reply{.body = std::move(body), .headers = {{"Content-Type", "application/json"}}};
}

// The headers a request carried that the HTTP layer does not add by itself.
std::vector<std::string> ourHeaders(const RecordedRequest& r) {
  // Keeps the order in which the headers arrived, so comparisons against this list pin their order
  // as well as their content.
  std::vector<std::string> out;
  for (const auto& h : r.headers)
    if (h.name != "Host" && h.name != "Accept-Encoding" && h.name != "Connection" &&
        h.name != "Content-Length")
      out.push_back(h.name + ": " + h.value);
  return out;
}

// Gives the exception's message, or a fixed text when the task succeeds, so a comparison with an
// expected message also fails on an unwanted success.
template <class T>
std::string failureOf(Task<T> task) {
  try {
    runBlocking(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// The typed refusal a task fails with; nullopt when it fails otherwise or not at all.
template <class T>
std::optional<ServiceError> refusalOf(Task<T> task) {
  // The typed handler has to come first, since ServiceError is itself a std::exception and the
  // general one would catch it.
  try {
    runBlocking(std::move(task));
  } catch (const ServiceError& e) {
    return e;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Makes a new Shard A on each call, so two wallets from here sign the same hash differently.
// Expected signatures must come from the shardA() of the wallet under test.
ThresholdWallet walletAt(const std::string& url, std::string apiKey = "key-1") {
  return ThresholdWallet({.address = kWallet,
                          .shardA = ShardKey::create(),
                          .shardB = RemoteCosigner(kShardB, kWallet, url, kUnused),
                          .apiKey = std::move(apiKey),
                          .apiUrl = url},
                         kUnused);
}

// A signature in form only: 130 hex digits are 65 bytes, the length the joining step asks for.
std::string sigOf(char c) {
  return "0x" + std::string(130, c);
}

TEST(service_contract, register_sends_shard_a_twice_and_builds_the_wallet) {
  FakeService svc;
  // The raw strings end at the quote after the closing bracket, so the first piece is the text
  // {"address":" and the address follows directly.
  svc.replies["/v1/wallets"] = json(R"({"address":")" + kWallet + R"(","shardBAddress":")" +
                                    kShardB + R"(","shardCAddress":"0xc","apiKey":"key-1"})");
  // The base ends in "/" here, yet the recorded path has a single slash and the wallet reports the
  // base without it.
  auto created = runBlocking(ThresholdWallet::create(
      {.apiUrl = svc.url() + "/", .cosignerHeaders = {{"X-Client", "desktop"}}}, kUnused));
  const auto& a = created.wallet.shardA().address();
  EXPECT_EQ(svc.last().method, "POST");
  EXPECT_EQ(svc.last().path, "/v1/wallets");
  EXPECT_EQ(svc.last().body, R"({"address":")" + a + R"(","shardAAddress":")" + a +
                                 R"(","shardCAddress":")" + created.shardC.address() + R"("})");
  EXPECT_EQ(ourHeaders(svc.last()),
            (std::vector<std::string>{"Content-Type: application/json", "X-Client: desktop"}));

  const auto& w = created.wallet;
  // The wallet takes its address from the answer, not from Shard A's, although the request sent
  // Shard A's in the address member.
  EXPECT_EQ(w.address(), kWallet);
  EXPECT_EQ(w.shardB().address(), kShardB);
  EXPECT_EQ(w.shardB().walletAddress(), kWallet);
  EXPECT_EQ(w.shardB().apiUrl(), svc.url());
  EXPECT_EQ(w.shardCAddress(), "0xc");  // as answered, not compared
  EXPECT_EQ(w.apiKey(), "key-1");
  // The answer names no chain, so this is the value used when the member is absent.
  EXPECT_EQ(w.chainId(), 4663u);
  EXPECT_EQ(w.apiUrl(), svc.url());
  EXPECT_EQ(w.entryPointAddress(), kEntryPointV06);
  EXPECT_EQ(created.wallet.shardA().role(), "device");
  EXPECT_EQ(created.shardC.role(), "recovery");
}

TEST(service_contract, register_with_existing_shards_and_each_call_new_keys) {
  FakeService svc;
  svc.replies["/v1/wallets"] = json(R"({"address":"0xw","chainId":4663})");
  auto shardA = ShardKey::create();
  auto one = runBlocking(ThresholdWallet::create(
      {.apiUrl = svc.url(), .existingShardA = shardA, .existingShardCAddress = kTo}, kUnused));
  EXPECT_EQ(one.wallet.shardA().address(), shardA.address());
  // The address given for Shard C is what gets registered, but the returned shardC is still a new
  // key with another address. It cannot sign for the registered one.
  EXPECT_NE(one.shardC.address(), kTo);
  EXPECT_NE(svc.last().body.find(R"("shardCAddress":")" + kTo + "\""), std::string::npos);
  EXPECT_EQ(one.wallet.chainId(), 4663u);

  // Without existing shards each call must draw its own keys; a shared key would give equal
  // addresses here.
  auto two = runBlocking(ThresholdWallet::create({.apiUrl = svc.url()}, kUnused));
  auto three = runBlocking(ThresholdWallet::create({}, svc.url()));  // the setting as base
  EXPECT_NE(two.wallet.shardA().address(), three.wallet.shardA().address());
  EXPECT_NE(two.shardC.address(), three.shardC.address());
}

TEST(service_contract, sign_user_op_joins_a_then_b_and_sends_the_cosign_row) {
  FakeService svc;
  // 128 digits and the closing 1c make 65 bytes. Unlike a run of one letter, this would also show
  // a lost or moved last byte.
  const std::string sigB = "0x" + std::string(128, 'b') + "1c";
  svc.replies["/v1/wallets/" + kWallet + "/cosign"] = json(R"({"signatureB":")" + sigB + "\"}");
  auto wallet = walletAt(svc.url());
  const std::string hash = "0x" + std::string(64, '1');
  auto combined = runBlocking(wallet.signUserOp(hash));
  // Each part loses its own "0x" and one is put in front, so the result is 2 + 130 + 130 = 262
  // characters, with A's half first.
  EXPECT_EQ(combined, "0x" + wallet.shardA().signHash(hash).substr(2) + sigB.substr(2));
  EXPECT_EQ(svc.last().body, R"({"userOpHash":")" + hash + "\"}");
  EXPECT_EQ(ourHeaders(svc.last()), (std::vector<std::string>{"Content-Type: application/json",
                                                              "Authorization: Bearer key-1"}));
}

TEST(service_contract, sign_user_op_keeps_a_first_when_b_answers_first) {
  // Shard B answers at once through a custom signer; Shard A's signature still leads.
  auto shardA = ShardKey::create();
  ThresholdWallet wallet(
      {.address = kWallet,
       .shardA = shardA,
       .shardB = RemoteCosigner({.address = kShardB,
                                 .walletAddress = kWallet,
                                 .customSigner = [](std::string, std::string) -> Task<std::string> {
                                   // Returns without waiting on anything, so B's result can be
                                   // there before A's. The order in the joined text must not
                                   // depend on which is ready first.
                                   co_return sigOf('b');
                                 }},
                                kUnused),
       .apiKey = "k"},
      kUnused);
  const std::string hash = "0x" + std::string(64, '2');
  EXPECT_EQ(runBlocking(wallet.signUserOp(hash)),
            "0x" + shardA.signHash(hash).substr(2) + std::string(130, 'b'));
}

TEST(service_contract, sign_user_op_fails_when_either_side_fails) {
  FakeService svc;
  svc.replies["/v1/wallets/" + kWallet + "/cosign"] = Reply{.status = 401, .body = "bad key"};
  auto wallet = walletAt(svc.url());
  EXPECT_EQ(failureOf(wallet.signUserOp("0x" + std::string(64, '3'))),
            "Co-signer failed (401): bad key");
  // The service would still answer 401 at this point, so the message shows that a badly formed
  // hash is what gets reported, not the co-signer's refusal.
  EXPECT_EQ(failureOf(wallet.signUserOp("0x1234")),
            "Invalid hash: must be 0x-prefixed 32-byte hex");
  // A successful status is not enough: the first answer lacks the expected member, and the second
  // has it but with one byte where 65 are needed.
  svc.replies["/v1/wallets/" + kWallet + "/cosign"] = json(R"({"signature":"0x00"})");
  EXPECT_EQ(failureOf(wallet.signUserOp("0x" + std::string(64, '3'))),
            "Co-signer answer has no text signatureB");
  svc.replies["/v1/wallets/" + kWallet + "/cosign"] = json(R"({"signatureB":"0x00"})");
  EXPECT_EQ(failureOf(wallet.signUserOp("0x" + std::string(64, '3'))),
            "Both signatures must be exactly 65 bytes (130 hex chars)");
}

TEST(service_contract, totp_setup_and_confirm) {
  FakeService svc;
  const std::string base = "/v1/wallets/" + kWallet;
  svc.replies[base + "/totp/setup"] = json(R"({"secret":"JBSW","uri":"otpauth://x","extra":1})");
  svc.replies[base + "/totp/confirm"] = json(R"({"ok":false})");
  auto wallet = walletAt(svc.url());

  auto setup = runBlocking(wallet.setupTotpRecovery());
  // The answer is handed on whole, so a member the wallet does not know, such as "extra", stays in
  // place and in order.
  EXPECT_EQ(setup.dump(), R"({"secret":"JBSW","uri":"otpauth://x","extra":1})");
  EXPECT_EQ(svc.last().method, "POST");
  // A POST without a body, which is why the headers below hold no Content-Type.
  EXPECT_EQ(svc.last().body, "");
  EXPECT_EQ(ourHeaders(svc.last()), (std::vector<std::string>{"Authorization: Bearer key-1"}));

  // The service's "ok" is returned as it came. A refused code is therefore a false result and not
  // an exception, and a caller must look at the value.
  EXPECT_EQ(runBlocking(wallet.confirmTotpRecovery("123456")), false);
  EXPECT_EQ(svc.last().body, R"({"code":"123456"})");
  EXPECT_EQ(ourHeaders(svc.last()), (std::vector<std::string>{"Content-Type: application/json",
                                                              "Authorization: Bearer key-1"}));
  svc.replies[base + "/totp/confirm"] = json(R"({})");
  // Without an "ok" member the result is null, which a caller has to tell apart from false.
  EXPECT_TRUE(runBlocking(wallet.confirmTotpRecovery("123456")).is_null());
}

TEST(service_contract, recover_signs_with_c_first_and_sends_no_credential) {
  FakeService svc;
  auto shardC = ShardKey::create("recovery");
  const std::string sigB = sigOf('e');
  svc.replies["/v1/wallets/" + kWallet + "/recover"] = json(R"({"signatureB":")" + sigB + "\"}");
  svc.replies["/v1/bundler/userop"] = json(R"({"userOpHash":"0xabc"})");
  auto answer = runBlocking(ThresholdWallet::recoverWallet(
      {.walletAddress = kWallet, .shardC = shardC, .totpCode = "654321", .newShardAAddress = kTo},
      svc.url() + "/"));
  EXPECT_EQ(answer["userOpHash"], "0xabc");
  ASSERT_EQ(svc.server.requests().size(), 2u);

  // Builds the expected operation again, step by step. The gas value has to be set before hashing
  // because the hash covers it; the signature is added afterwards because the hash leaves it out.
  auto op = fillUserOpDefaults({.sender = kWallet, .callData = encodeRotateShardACallData(kTo)});
  op.preVerificationGas = chosenPreVerificationGas(op);
  const std::string hash = getUserOpHash(op);
  EXPECT_EQ(svc.at(0).body, R"({"code":"654321","userOpHash":")" + hash + "\"}");
  EXPECT_EQ(ourHeaders(svc.at(0)), (std::vector<std::string>{"Content-Type: application/json"}));

  // Here Shard C takes the place that Shard A has in a normal signature, and B's half still comes
  // second.
  op.signature = "0x" + shardC.signHash(hash).substr(2) + sigB.substr(2);
  nlohmann::ordered_json body;
  body["userOp"] = toWireUserOp(op);
  body["entryPoint"] = kEntryPointV06;
  EXPECT_EQ(svc.at(1).path, "/v1/bundler/userop");
  // Compared as text, so member order matters: ordered_json keeps insertion order, and userOp has
  // to be set before entryPoint.
  EXPECT_EQ(svc.at(1).body, body.dump());
  EXPECT_EQ(ourHeaders(svc.at(1)), (std::vector<std::string>{"Content-Type: application/json"}));
}

TEST(service_contract, a_signed_transfer_passes_the_nonce_to_hash_and_wire) {
  FakeService svc;
  auto wallet = walletAt(svc.url());
  svc.replies["/v1/wallets/" + kWallet + "/cosign"] =
      json(R"({"signatureB":")" + sigOf('b') + "\"}");
  svc.replies["/v1/bundler/userop"] = json(R"({"userOpHash":"0xdef"})");
  auto answer = runBlocking(
      sendTransfer(wallet, {.to = kTo, .amount = Uint256(5), .asset = "ETH", .nonce = Uint256(7)}));
  EXPECT_EQ(answer["userOpHash"], "0xdef");
  // Built from the same arguments as the transfer that was sent, so its hash must equal the one
  // the co-signer was asked to sign. A nonce lost on either path would make the two differ.
  auto op = wallet.buildTransferUserOp(
      {.to = kTo, .amount = Uint256(5), .asset = "ETH", .nonce = Uint256(7)});
  EXPECT_EQ(op.sender, kWallet);
  const std::string hash = getUserOpHash(op);
  EXPECT_EQ(svc.at(0).body, R"({"userOpHash":")" + hash + "\"}");
  // Request 0 went to the co-signer and request 1 to the bundler, since the operation can be sent
  // only once it is signed.
  auto sent = nlohmann::ordered_json::parse(svc.at(1).body);
  EXPECT_EQ(sent["userOp"]["nonce"], "0x7");
  EXPECT_EQ(sent["userOp"]["signature"],
            "0x" + wallet.shardA().signHash(hash).substr(2) + std::string(130, 'b'));
}

TEST(service_contract, refusals_carry_status_and_body_verbatim) {
  // Quotes, a line break and trailing spaces are in here so that any trimming or escaping of the
  // body on its way into the error would show.
  const std::string body = "{\"error\":\"BUNDLER_ERROR: eth_sendUserOperation -32601\"}\n  x ";
  auto wallet = [](const std::string& url) { return walletAt(url); };
  struct Case {
    std::string path;
    // Starts a new task on each call because running a task uses it up, and one row is run many
    // times against different servers.
    std::function<Task<void>(const std::string& url)> run;
    std::string prefix;
  };
  // Turns a task of any result type into Task<void>, so calls with different results fit the one
  // function type in the table. The task is taken by value and so lives as long as the coroutine
  // that awaits it.
  auto drop = [](auto task) -> Task<void> { co_await std::move(task); };
  const Case cases[] = {
      {"/v1/wallets",
       [&](const std::string& url) {
         return drop(ThresholdWallet::create({.apiUrl = url}, kUnused));
       },
       "Failed to register wallet"},
      {"/v1/wallets/" + kWallet + "/cosign",
       [&](const std::string& url) {
         return drop(wallet(url).signUserOp("0x" + std::string(64, '0')));
       },
       "Co-signer failed"},
      {"/v1/wallets/" + kWallet + "/totp/setup",
       [&](const std::string& url) { return drop(wallet(url).setupTotpRecovery()); },
       "Failed to setup TOTP"},
      {"/v1/wallets/" + kWallet + "/totp/confirm",
       [&](const std::string& url) { return drop(wallet(url).confirmTotpRecovery("000000")); },
       "Failed to confirm TOTP code"},
      {"/v1/wallets/" + kWallet + "/recover",
       [&](const std::string& url) {
         return drop(ThresholdWallet::recoverWallet({.walletAddress = kWallet,
                                                     .shardC = ShardKey::create("recovery"),
                                                     .totpCode = "1",
                                                     .newShardAAddress = kTo,
                                                     .apiUrl = url},
                                                    kUnused));
       },
       "Recovery co-signing failed"},
      {"/v1/bundler/userop",
       [&](const std::string& url) {
         auto op = fillUserOpDefaults({.sender = kWallet, .callData = "0x"});
         // The bundler call needs no valid signature here, since the test server refuses by path
         // without looking at it.
         op.signature = sigOf('a');
         return drop(submitUserOp({.userOp = op, .apiUrl = url}, kUnused));
       },
       "Bundler rejected UserOp"},
  };
  for (const auto& c : cases) {
    for (unsigned status : {400u, 500u}) {
      FakeService svc;
      svc.replies[c.path] = Reply{.status = status, .body = body};
      EXPECT_EQ(failureOf(c.run(svc.url())),
                c.prefix + " (" + std::to_string(status) + "): " + body);
      // A second run of the same call, because the first used up its exception to get the message.
      // This one checks the separate fields.
      auto refusal = refusalOf(c.run(svc.url()));
      ASSERT_TRUE(refusal) << c.prefix;
      EXPECT_EQ(refusal->request(), c.prefix);
      EXPECT_EQ(refusal->status(), status);
      EXPECT_EQ(refusal->body(), body);
      EXPECT_FALSE(refusal->code());  // not a JSON-RPC error body
    }
    FakeService nul;
    // The explicit length of 3 keeps the NUL; built from the literal alone, the string would end
    // after "a".
    nul.replies[c.path] = Reply{.status = 400, .body = std::string("a\0b", 3)};
    auto refusal = refusalOf(c.run(nul.url()));
    ASSERT_TRUE(refusal) << c.prefix;
    EXPECT_EQ(refusal->body(), std::string("a\0b", 3));  // as received; only what() replaces it
    FakeService notJson;
    notJson.replies[c.path] = Reply{.body = "<html>"};
    // Finding the text at position 0 means the message starts with it. The rest, which depends on
    // the parser, is left open.
    EXPECT_EQ(failureOf(c.run(notJson.url())).rfind("Invalid JSON from the wallet service", 0), 0u)
        << c.prefix;
    // Hostile answers: each a clear failure, the body whole up to its limit and never cut.
    const struct {
      // The third body is 20 bytes: 7 for "refused", the NUL, and 12 more. Its NUL appears in the
      // message as U+FFFD, the three bytes EF BF BD. The last body has 11,534,336 bytes, over the
      // limit of 10,485,760, and fails for its size, not for its status of 500.
      Reply reply;
      std::string failure;
    } hostile[] = {
        {json(std::string(100000, '[') + std::string(100000, ']')),
         "Invalid JSON from the wallet service: JSON nested deeper than 64 levels"},
        {json(R"({"signature":1e999,"userOpHash":1e999,"address":1e999})"),
         "Invalid JSON from the wallet service: JSON number out of range: 1e999"},
        {Reply{.status = 400, .body = std::string("refused\0 after a NUL", 20)},
         c.prefix + " (400): refused\xEF\xBF\xBD after a NUL"},
        {Reply{.status = 500, .body = std::string(11 * 1024 * 1024, 'x')},
         "Response body exceeds 10485760 bytes"},
    };
    for (const auto& h : hostile) {
      FakeService svc;
      svc.replies[c.path] = h.reply;
      EXPECT_EQ(failureOf(c.run(svc.url())), h.failure) << c.prefix;
    }
  }
}

TEST(service_contract, bundler_refusals_carry_the_json_rpc_code) {
  struct Case {
    unsigned status;
    std::string body;
    // Set only where "error" is an object whose "code" is an integer that fits in 64 signed bits.
    // So -3.25e4 gives none although it equals -32500, and 18446744073709551615 gives none because
    // it is too large.
    std::optional<std::int64_t> code;
  } cases[] = {
      {503, "Service Unavailable", std::nullopt},
      {400, R"({"error":{"code":-32601,"message":"Method not found"}})", -32601},
      {400, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32500,"message":"AA24 signature error"}})",
       -32500},
      {400, R"({"error":"BUNDLER_ERROR: no bundler"})", std::nullopt},
      {400, R"({"error":{"code":-32601,"mess)", std::nullopt},  // cut: nothing is read from it
      {400, R"({"error":{"code":"-32601"}})", std::nullopt},    // a text is no code
      {400, R"({"error":{"code":-3.25e4}})", std::nullopt},
      {400, R"({"error":{"code":18446744073709551615}})", std::nullopt},
      {400, R"({"code":-32601})", std::nullopt},  // not a JSON-RPC error
  };
  for (const auto& c : cases) {
    // Adds the body to each failure message inside the loop, which shows the row that failed.
    SCOPED_TRACE(c.body);
    FakeService svc;
    svc.replies["/v1/bundler/userop"] = Reply{
        .status = c.status, .body = c.body, .headers = {{"Content-Type", "application/json"}}};
    auto op = fillUserOpDefaults({.sender = kWallet, .callData = "0x"});
    op.signature = sigOf('a');
    auto refusal = refusalOf(submitUserOp({.userOp = op, .apiUrl = svc.url()}, kUnused));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->request(), service::kBundlerRejected);
    EXPECT_EQ(refusal->status(), c.status);
    EXPECT_EQ(refusal->body(), c.body);
    EXPECT_EQ(refusal->code(), c.code);
    // The message has the same form whether or not a code was found; the code is an addition and
    // replaces nothing.
    EXPECT_EQ(std::string(refusal->what()),
              "Bundler rejected UserOp (" + std::to_string(c.status) + "): " + c.body);
  }
}

TEST(service_contract, nothing_answering_fails_to_fetch) {
  std::string dead;
  {
    // The server ends with this block, which leaves an address where nothing listens. The URL has
    // to be copied out before that.
    FakeService gone;
    dead = gone.url();
  }
  EXPECT_EQ(
      failureOf(ThresholdWallet::create({.apiUrl = dead}, kUnused)).rfind("Failed to fetch", 0),
      0u);
  EXPECT_EQ(
      failureOf(walletAt(dead).signUserOp("0x" + std::string(64, '0'))).rfind("Failed to fetch", 0),
      0u);
}

TEST(service_contract, only_what_spends_a_one_time_value_is_never_sent_again) {
  const std::string base = "https://wallet.example", a = kWallet,
                    hash = "0x" + std::string(64, 'a');
  // The requests that carry the code 123456 are marked one-shot, and so is the reissue. If an
  // answer were lost after the value had been spent, sending it again could only be refused. The
  // rows that expect false may be repeated.
  struct Case {
    const char* name;
    platform::HttpRequest request;
    bool oneShot;
  } cases[] = {
      {"register", service::registerWallet(base, a, a, {}), false},
      {"cosign", service::cosign(base, a, hash, "k", {}), false},
      {"totp setup", service::totpSetup(base, a, "k"), false},
      {"totp confirm", service::totpConfirm(base, a, "k", "123456"), true},
      {"recover", service::recover(base, a, "123456", hash), true},
      {"bundle", service::bundleUserOp(base, service::Json::object(), kEntryPointV06), false},
      {"challenge", service::credentialChallenge(base, a), false},
      {"reissue", service::credentialReissue(base, a, hash, "0x1b", false), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.oneShot, c.oneShot) << c.name;
}

TEST(remote_cosigner, forms_bases_headers_and_custom_signer) {
  RemoteCosigner positional(kShardB, "", "http://svc//", kUnused);
  EXPECT_EQ(positional.role(), "cosigner");
  EXPECT_EQ(positional.walletAddress(), kZeroAddress);
  EXPECT_EQ(positional.apiUrl(), "http://svc/");
  // An empty base falls back to the setting, which loses its trailing slash in the same way.
  EXPECT_EQ(RemoteCosigner(kShardB, kWallet, "", "http://setting/").apiUrl(), "http://setting");
  RemoteCosigner options({.address = kShardB}, "http://setting");
  EXPECT_EQ(options.walletAddress(), "");  // no zero-address default in this form

  FakeService svc;
  svc.replies["/v1/wallets/" + std::string(kZeroAddress) + "/cosign"] =
      json(R"({"signatureB":"sig"})");
  RemoteCosigner extra({.address = kShardB,
                        .walletAddress = std::string(kZeroAddress),
                        .apiUrl = svc.url(),
                        .headers = {{"authorization", "Token t"}, {"X-A", "1"}}},
                       kUnused);
  // The text "sig" comes back unchecked: the co-signer hands on what it was sent, and the 65-byte
  // rule applies only where two signatures are joined.
  EXPECT_EQ(runBlocking(extra.signHash("0x01", "key")), "sig");
  // Header names match without regard to case, so the caller's "authorization" replaces the bearer
  // value instead of adding a second header. The usual spelling and position stay.
  EXPECT_EQ(ourHeaders(svc.last()), (std::vector<std::string>{"Content-Type: application/json",
                                                              "Authorization: Token t", "X-A: 1"}));

  std::string dead;
  {
    FakeService gone;
    dead = gone.url();
  }
  // Captured by reference in the signer below, so it has to outlive the co-signer.
  int calls = 0;
  RemoteCosigner custom(
      {.address = kShardB,
       .walletAddress = kWallet,
       .apiUrl = dead,
       .customSigner = [&calls](std::string hash, std::string key) -> Task<std::string> {
         ++calls;
         co_return hash + "/" + key;
       }},
      kUnused);
  // Nothing listens at the given address, so success means the custom signer took the place of the
  // HTTP request. Hash and key reach it unchanged, even though "0xh" is no valid hash.
  EXPECT_EQ(runBlocking(custom.signHash("0xh", "k")), "0xh/k");
  EXPECT_EQ(calls, 1);
}

TEST(remote_cosigner, keeps_odd_wallet_addresses_inside_their_path_segment) {
  FakeService svc;
  RemoteCosigner query(kShardB, "0xab?admin=1#", svc.url(), kUnused);
  // The call ends in a 404 because no reply is set, and the result is dropped; what counts is the
  // request the server recorded.
  failureOf(query.signHash("0x01", "key"));
  ASSERT_EQ(svc.server.requests().size(), 1u);
  EXPECT_EQ(svc.last().path, "/v1/wallets/0xab?admin=1#/cosign");  // decoded by the server
  // Left unescaped, the "?" would have ended the path at 0xab and sent admin=1 as a query.
  EXPECT_EQ(svc.last().query, "");
  // An escaped "/" is refused by the server itself; the request never reaches another route.
  RemoteCosigner climb(kShardB, "../../health", svc.url(), kUnused);
  EXPECT_EQ(failureOf(climb.signHash("0x01", "key")).rfind("Co-signer failed (400)", 0), 0u);
  // Still the one request from the first part, so the second never got to the handler.
  EXPECT_EQ(svc.server.requests().size(), 1u);
}

TEST(service_contract, lookup_and_health_rows) {
  auto lookup = service::lookup("http://svc", "0xabc");
  EXPECT_EQ(lookup.method, "GET");
  EXPECT_EQ(lookup.url, "http://svc/v1/wallets/0xabc");
  EXPECT_TRUE(lookup.headers.empty());
  // No body at all, as opposed to an empty one.
  EXPECT_FALSE(lookup.body);
  auto health = service::health("http://svc");
  EXPECT_EQ(health.url, "http://svc/health");
  EXPECT_TRUE(health.headers.empty());
  EXPECT_EQ(health.timeout, service::kTimeout);
}

}  // namespace
}  // namespace varkesto::wallet
