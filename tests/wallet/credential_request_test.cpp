// The credential request's client against an in-process stand-in service: the two requests it
// sends, what Shard A signs, and how refusals and unreadable answers are told apart.
#include "wallet/credential_request.hpp"

#include <map>

#include <gtest/gtest.h>

#include "tests/platform/test_server.hpp"
#include "wallet/keccak.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/private_key.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet::service {
namespace {

using platform::runBlocking;
using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

const std::string kWallet = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
// 64 digits, which is 32 bytes: the only size of challenge the client accepts.
const std::string kChallenge = "0x" + std::string(64, 'c');
// Paths are matched exactly, so the client has to send the wallet in this same mixed case.
const std::string kChallengePath = "/v1/wallets/" + kWallet + "/credential/challenge";
const std::string kReissuePath = "/v1/wallets/" + kWallet + "/credential/reissue";

Reply json(std::string body) {
  return Reply{.body = std::move(body), .headers = {{"Content-Type", "application/json"}}};
}

// A stand-in service: answers by path, records everything.
struct FakeService {
  // Declared before `server` because members are destroyed in reverse order: the handler reads
  // this map and must not outlive it.
  std::map<std::string, Reply> replies = {
      {kChallengePath, json(R"({"challenge":")" + kChallenge + R"(","expiresAt":1})")},
      {kReissuePath, json(R"({"apiKey":"key-2"})")}};
  // Looks the path up on every request, so a test may replace an entry after the server has
  // started. The handler keeps `this`, so the service has to stay where it was built.
  TestServer server{[this](const RecordedRequest& r) {
    auto it = replies.find(r.path);
    return it == replies.end() ? Reply{.status = 404, .body = "no route " + r.path} : it->second;
  }};
};

// Gives the exception's text for comparison. A task that succeeds gives a text no row expects, so
// an unexpected success shows up as a plain mismatch.
std::string failureOf(platform::Task<SecretText> task) {
  try {
    runBlocking(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// Recovers who signed, in place of comparing signatures: the recovered key's first byte is a
// format prefix and is skipped, the rest is hashed, and the last 20 of the 32 hash bytes are the
// address. The result is lower-case hex, so callers lower the address they compare it with. The
// signature must not decode to more than 65 bytes.
std::string signerOf(const std::string& message, const std::string& signature) {
  auto bytes = hexToBytes(signature);
  std::array<std::uint8_t, 65> rsv{};
  std::copy(bytes.begin(), bytes.end(), rsv.begin());
  auto digest = hashPersonalMessage(
      std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  auto key = recoverPublicKey(digest, rsv);
  return bytesToHex(
      std::span<const std::uint8_t>(keccak256(std::span(key).subspan(1))).subspan(12));
}

TEST(credential_request, message_names_purpose_chain_wallet_and_challenge) {
  // The wallet in EIP-55 form whatever case it is given in.
  EXPECT_EQ(credentialMessage("0x0c60c9fa56ae6a7d81fcca3cbe3f1d6cf7f95035", kChallenge),
            "VARKESTO wallet service credential request\n"
            "Chain ID: 4663\n"
            "Wallet: 0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359\n"
            "Challenge: 0xcccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc");
  // An address that cannot be parsed gives no message at all, so there is nothing to sign.
  EXPECT_THROW(credentialMessage("0x12", kChallenge), WalletError);
}

TEST(credential_request, signs_the_challenge_with_shard_a_and_gives_the_key) {
  auto shardA = ShardKey::create();
  // A new service for each pass keeps the count of requests at two; only the `rotate` field may
  // differ between the passes.
  for (bool rotate : {false, true}) {
    FakeService svc;
    SecretText key = runBlocking(reissueApiKey(svc.server.baseUrl(), kWallet, shardA, rotate));
    EXPECT_EQ(key.reveal(), "key-2");
    const auto& requests = svc.server.requests();
    // ASSERT rather than EXPECT, since the lines below index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kChallengePath);
    EXPECT_EQ(requests[0].body, "");
    // Neither request carries an API key: the signature in the second one is the only proof sent.
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(requests[1].path, kReissuePath);
    EXPECT_FALSE(requests[1].header("Authorization"));
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    auto body = nlohmann::ordered_json::parse(requests[1].body);
    // Compared as text, which fixes the order of the fields and the absence of spaces as well. The
    // signature is taken from the body itself, as it depends on the key made for this test; the
    // next check shows that it is the right one.
    EXPECT_EQ(requests[1].body, R"({"challenge":")" + kChallenge + R"(","signature":")" +
                                    body["signature"].get<std::string>() + R"(","rotate":)" +
                                    (rotate ? "true" : "false") + "}");
    EXPECT_EQ(signerOf(credentialMessage(kWallet, kChallenge), body["signature"]),
              lowerCase(shardA.address()));
  }
}

TEST(credential_request, refusals_name_the_step_with_status_and_body) {
  // The quotes and the trailing newline and space are there on purpose: the body must reach the
  // error text unchanged, not trimmed or escaped.
  const std::string body = "{\"error\":\"not signed by the account's current Shard A\"}\n ";
  struct Case {
    std::string path;
    unsigned status;
    std::string prefix;
  } cases[] = {{kChallengePath, 404, "Challenge request failed"},
               {kChallengePath, 500, "Challenge request failed"},
               {kReissuePath, 401, "Credential request failed"},
               {kReissuePath, 403, "Credential request failed"}};
  for (const auto& c : cases) {
    FakeService svc;
    // Replaces one answer only. In the rows for the reissue path the challenge step still
    // succeeds, so the prefix shows which of the two steps was refused.
    svc.replies[c.path] = Reply{.status = c.status, .body = body};
    EXPECT_EQ(failureOf(reissueApiKey(svc.server.baseUrl(), kWallet, ShardKey::create(), false)),
              c.prefix + " (" + std::to_string(c.status) + "): " + body);
  }
}

TEST(credential_request, an_unreadable_answer_is_never_a_refusal) {
  struct Case {
    std::string path;
    Reply reply;
    // The start of the expected text; the messages for invalid JSON may go on with details of the
    // parse error.
    std::string failure;
  } cases[] = {
      {kReissuePath, json(R"({"apiKey":"key-)"),
       "Credential request answer could not be read: invalid JSON"},  // cut in half
      {kReissuePath, Reply{.body = "<html>"},
       "Credential request answer could not be read: invalid JSON"},
      {kReissuePath, json(R"({"key":"key-2"})"),
       "Credential request answer could not be read: no text apiKey"},
      {kReissuePath, json(R"({"apiKey":7})"),
       "Credential request answer could not be read: no text apiKey"},
      {kReissuePath, json(R"({"apiKey":""})"),
       "Credential request answer could not be read: no text apiKey"},
      {kReissuePath, json(R"(["key-2"])"),
       "Credential request answer could not be read: no text apiKey"},
      {kChallengePath, json(R"({"challenge":"0xcc)"),
       "Challenge request answer could not be read: invalid JSON"},
      {kChallengePath, json(R"({"challenge":"0x12\nWallet: 0x0"})"),
       "Challenge request answer could not be read: challenge is not 32-byte hex"},
      {kChallengePath, json("{}"), "Challenge request answer could not be read: no text challenge"},
  };
  // An empty key, a number and an array in place of the object all count as "no text apiKey". The
  // challenge "0x12\nWallet: 0x0" decodes to a text with a line break, which would add a second
  // Wallet line to the message being signed; the check for 32-byte hex stops it first.
  for (const auto& c : cases) {
    FakeService svc;
    svc.replies[c.path] = c.reply;
    const std::string failure =
        failureOf(reissueApiKey(svc.server.baseUrl(), kWallet, ShardKey::create(), true));
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
    // A challenge that cannot be read is never signed nor answered.
    if (c.path == kChallengePath) {
      // One request means the client stopped after the challenge and sent no signature.
      EXPECT_EQ(svc.server.requests().size(), 1u) << c.failure;
    }
  }
}

TEST(credential_request, no_answer_fails_to_fetch) {
  std::string dead;
  {
    // The service ends with this block, which leaves `dead` as a well-formed address where it no
    // longer listens. The text is copied out because it has to outlive the server.
    FakeService gone;
    dead = gone.server.baseUrl();
  }
  // With no HTTP answer there is no status to report, so the failure must read differently from
  // both a refusal and an unreadable answer.
  EXPECT_EQ(failureOf(reissueApiKey(dead, kWallet, ShardKey::create(), false))
                .rfind("Failed to fetch", 0),
            0u);
}

}  // namespace
}  // namespace varkesto::wallet::service
