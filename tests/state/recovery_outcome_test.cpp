// Where a recovery's answer is lost x what the chain did: the pending key stays while the chain
// could still make it the owner, and a second run or a restart finishes the recovery.
#include <gtest/gtest.h>

#include "state/pending_recovery.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/address.hpp"
#include "wallet/hex.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/private_key.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::testing {
namespace {

// The keys and the api key as stored, opened (they are sealed under the harness's password).
std::optional<std::string> pendingKey(const ControllerHarness& h) {
  return h.opened(h.host.pendingVault, "pending_shard_a");
}
std::optional<std::string> currentKey(const ControllerHarness& h) {
  return h.opened(h.host.vault, "shard_a");
}
std::optional<std::string> apiKeyOf(const ControllerHarness& h) {
  return h.opened(h.store->get(state::kApiKeyKey), "api_key");
}


using nlohmann::json;

constexpr const char* kShardCKey =
    "0x8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f";
const std::string kChecksummed = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168";
const std::string kLower = "0x5fc5360d0400a0fd4f2af552add042d716f1d168";
const std::string kChallenge = "0x" + std::string(64, 'a');

enum class Lost {
  cosigning,          // the co-signing answer is replaced by a gateway's error page
  submissionCut,      // the bundler's 200 ends half way through its JSON
  submissionGarbage,  // a 200 of random bytes
  lookup,             // the lookup's answer is lost; the credential request answers
  lookupAndReissue,   // the lookup's and the credential request's answers are lost
};

std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The wallet service and chain of the wallet at kLower, with one answer lost while `faulty`.
struct Peers {
  Lost lost;
  bool chainRotates;  // the chain carries out the rotation the lost answer was about
  bool faulty = true;
  std::uint64_t chainNonce = 7;  // the EntryPoint's nonce of every key
  int reissues = 0;

  std::string pendingAddress(const ControllerHarness& h) const {
    return h.host.pendingVault ? lowered(wallet::privateKeyToAddress(*pendingKey(h))) : "";
  }

  void serve(ControllerHarness& h) {
    const std::string wallet = "/v1/wallets/" + kLower;
    h.service["POST " + wallet + "/recover"] = [this, &h](const RecordedRequest&) {
      if (faulty && lost == Lost::cosigning) {
        if (chainRotates) h.owners.insert(pendingAddress(h));
        return Reply{.status = 504, .body = "<html><body>504 Gateway Time-out</body></html>"};
      }
      return Reply{.status = 200, .body = R"({"signatureB":"0x)" + std::string(128, 'b') + "1b\"}"};
    };
    h.service["POST /v1/bundler/userop"] = [this, &h](const RecordedRequest& r) {
      std::string callData = json::parse(r.body)["userOp"]["callData"];
      const bool cut = faulty && lost == Lost::submissionCut,
                 garbage = faulty && lost == Lost::submissionGarbage;
      if (!(cut || garbage) || chainRotates)
        h.owners.insert("0x" + callData.substr(callData.size() - 40));
      if (cut) return Reply{.status = 200, .body = R"({"userOpHash":"0xcccc)"};
      if (garbage) return Reply{.status = 200, .body = "\x8f\x03\xd1Z\x7f\xee\x01q"};
      return Reply{.status = 200, .body = R"({"userOpHash":"0x)" + std::string(64, 'c') + "\"}"};
    };
    h.service["GET " + wallet] = [this](const RecordedRequest&) {
      const bool lookupLost = faulty && (lost == Lost::lookup || lost == Lost::lookupAndReissue);
      if (lookupLost) return Reply{.status = 504, .body = "gateway timeout"};
      // After a lost first answer the service leaves the credential out, as it gives it once.
      std::string apiKey = lost == Lost::lookup || lost == Lost::lookupAndReissue
                               ? ""
                               : R"(,"apiKey":"api-key-looked-up")";
      return Reply{
          .status = 200,
          .body = std::string(R"({"shardBAddress":")") + kShardBAddress + "\"" + apiKey + "}"};
    };
    h.service["POST " + wallet + "/credential/challenge"] = [](const RecordedRequest&) {
      return Reply{.status = 200, .body = R"({"challenge":")" + kChallenge + "\"}"};
    };
    h.service["POST " + wallet + "/credential/reissue"] = [this, &h](const RecordedRequest& r) {
      if (faulty && lost == Lost::lookupAndReissue)
        return Reply{.status = 504, .body = "gateway timeout"};
      // Only the account's current Shard A may ask: the key the chain rotated to.
      const std::string message = wallet::service::credentialMessage(kLower, kChallenge);
      const std::string expected = wallet::signPersonalMessage(
          wallet::PrivateKey::fromHex(*pendingKey(h)),
          std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
      auto body = json::parse(r.body);
      if (!h.owners.count(pendingAddress(h)) || body["signature"] != expected ||
          body["rotate"] != false)
        return Reply{.status = 403, .body = R"({"error":"not signed by Shard A"})"};
      ++reissues;
      return Reply{.status = 200, .body = R"({"apiKey":"api-key-reissued"})"};
    };
    auto base = h.node["eth_call"];
    h.node["eth_call"] = [this, base](const json& params) {
      std::string data = params[0]["data"];
      if (data.rfind("0x35567e1a", 0) == 0) {  // getNonce(address,uint192): key, then sequence
        wallet::Uint256 key = wallet::parseQuantity("0x" + data.substr(10 + 64, 64));
        std::string digits = wallet::toQuantity((key << 64) + chainNonce).substr(2);
        return NodeAnswer{.result = "0x" + std::string(64 - digits.size(), '0') + digits};
      }
      return base(params);
    };
  }
};

void fill(ControllerHarness& h) {
  h.setField("recoverAddress", kChecksummed);
  h.setField("recoverKey", kShardCKey);
  h.setField("recoverCode", "654321");
}

void recover(ControllerHarness& h) {
  fill(h);
  ::testing::internal::CaptureStderr();
  h.action("recoverAccount");
  h.settle();
  ::testing::internal::GetCapturedStderr();
}

void restart(ControllerHarness& h) {
  ::testing::internal::CaptureStderr();
  h.start();
  h.settle();
  // The wallet starts locked once a password was chosen: a pending key opens only then.
  if (h.model()["locked"] == true) h.unlock();
  ::testing::internal::GetCapturedStderr();
}

const std::string kRecovered =
    "success|Wallet Recovered|Account recovered and authorized on "
    "this device.";

// Recovered with `key` as Shard A and the credential stored: a complete wallet.
void expectRecovered(ControllerHarness& h, const std::string& key, const std::string& apiKey) {
  EXPECT_EQ(h.lastToast(), kRecovered);
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_EQ(currentKey(h), key);
  EXPECT_FALSE(h.host.pendingVault);
  EXPECT_FALSE(h.store->get(state::kPendingRecoveryKey));
  EXPECT_EQ(apiKeyOf(h), apiKey);
  EXPECT_EQ(h.model()["recoverKey"], "");
  EXPECT_EQ(h.model()["recoverCode"], "");
}

struct Case {
  const char* name;
  Lost lost;
  bool chainRotates;
  std::string toast;  // after the first run; kRecovered when it finishes at once
  std::string apiKey = "api-key-looked-up";
};

const std::string kErrorPage =
    "error|Recovery Failed|The server answered with an error page (HTTP 504). Please retry later.";
const std::string kNotConfirmed =
    "error|Recovery Failed|" + std::string(state::kRecoveryNotConfirmedText);
const std::string kNoCredential =
    "error|Recovery Failed|" + std::string(state::kCredentialMissingText);

const Case kCases[] = {
    {"co-signing answer lost, chain unchanged", Lost::cosigning, false, kErrorPage},
    {"co-signing answer lost, chain rotated", Lost::cosigning, true, kRecovered},
    {"submission cut, chain unchanged", Lost::submissionCut, false, kNotConfirmed},
    {"submission cut, chain rotated", Lost::submissionCut, true, kRecovered},
    {"submission garbage, chain unchanged", Lost::submissionGarbage, false, kNotConfirmed},
    {"submission garbage, chain rotated", Lost::submissionGarbage, true, kRecovered},
    {"lookup lost, chain rotated", Lost::lookup, true, kRecovered, "api-key-reissued"},
    {"lookup and reissue lost, chain rotated", Lost::lookupAndReissue, true, kNoCredential,
     "api-key-reissued"},
};

// The first run, on a fresh harness: what the user sees and whether the key is kept.
std::string firstRun(ControllerHarness& h, VirtualClock& clock, Peers& peers, const Case& c) {
  h.clock = &clock;
  peers.serve(h);
  restart(h);
  recover(h);
  EXPECT_EQ(h.lastToast(), c.toast);
  if (c.toast == kRecovered) return "";
  // Not finished: nothing stored as a wallet, the key kept for the chain to decide.
  EXPECT_FALSE(h.model()["hasWallet"]);
  EXPECT_FALSE(h.host.vault);
  EXPECT_FALSE(h.store->get(state::kApiKeyKey));
  EXPECT_TRUE(h.host.pendingVault);
  auto record = h.store->get(state::kPendingRecoveryKey);
  EXPECT_TRUE(record && record->find(R"("submitted":true)") != std::string::npos);
  EXPECT_TRUE(record && record->find(R"("nonces":["0x7"])") != std::string::npos) << *record;
  return pendingKey(h).value_or("");
}

TEST(recovery_outcome, a_lost_answer_at_any_step_table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    Peers peers{.lost = c.lost, .chainRotates = c.chainRotates};
    std::string key = firstRun(h, clock, peers, c);
    if (c.toast == kRecovered) {
      ASSERT_TRUE(h.host.vault);
      expectRecovered(h, *currentKey(h), c.apiKey);
      continue;
    }
    // The run ended before the chain had the rotation: the form keeps the code only when the
    // rotation is already on chain.
    EXPECT_EQ(h.model()["recoverCode"], c.chainRotates ? "654321" : "");
    // A second run with the peers answering finishes with the same key.
    peers.faulty = false;
    recover(h);
    expectRecovered(h, key, c.apiKey);
    EXPECT_EQ(peers.reissues, c.apiKey == "api-key-reissued" ? 1 : 0);
  }
}

TEST(recovery_outcome, a_restart_finishes_once_the_chain_has_the_key) {
  for (const auto& c : kCases) {
    if (c.toast == kRecovered) continue;
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    Peers peers{.lost = c.lost, .chainRotates = c.chainRotates};
    std::string key = firstRun(h, clock, peers, c);
    // A restart before the chain has it keeps the key and shows nothing new.
    peers.faulty = c.chainRotates;  // a credential still unreachable stays so
    restart(h);
    EXPECT_EQ(pendingKey(h), key);
    EXPECT_FALSE(h.model()["hasWallet"]);
    if (c.chainRotates) {
      EXPECT_EQ(h.lastToast(), kNoCredential);
    }
    // The chain carries the rotation out (or the credential answers again): the next start
    // finishes with no code.
    h.owners.insert(lowered(wallet::privateKeyToAddress(key)));
    peers.faulty = false;
    restart(h);
    expectRecovered(h, key, c.apiKey);
  }
}

TEST(recovery_outcome, the_key_goes_only_once_the_chain_has_passed_the_rotations_nonce) {
  for (const auto& c : kCases) {
    if (c.toast == kRecovered || c.chainRotates) continue;
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    Peers peers{.lost = c.lost, .chainRotates = false};
    std::string key = firstRun(h, clock, peers, c);
    peers.faulty = false;
    // Another operation took nonce 7 (the account's old device sent a transfer): the rotation
    // can never execute, and the next start lets its key go.
    peers.chainNonce = 8;
    restart(h);
    EXPECT_FALSE(h.host.pendingVault);
    EXPECT_FALSE(h.store->get(state::kPendingRecoveryKey));
    EXPECT_FALSE(h.model()["hasWallet"]);
    // A new run starts afresh with a new key and the next nonce.
    recover(h);
    ASSERT_TRUE(h.host.vault);
    EXPECT_NE(*currentKey(h), key);
    expectRecovered(h, *currentKey(h), c.apiKey);
  }
}

TEST(recovery_outcome, a_recovery_of_another_wallet_waits_while_the_rotation_may_execute) {
  VirtualClock clock;
  ControllerHarness h;
  Peers peers{.lost = Lost::submissionCut, .chainRotates = false};
  std::string key = firstRun(h, clock, peers, kCases[2]);
  const std::string other = "0x4444444444444444444444444444444444444444";
  h.setField("recoverAddress", other);
  h.setField("recoverKey", kShardCKey);
  h.setField("recoverCode", "111111");
  ::testing::internal::CaptureStderr();
  h.action("recoverAccount");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.lastToast(), "error|Recovery Failed|A recovery of " + kLower +
                               " is still pending on this device; run that recovery again first.");
  EXPECT_EQ(pendingKey(h), key);
  // Its nonce passed without the rotation: the other wallet's recovery may go ahead.
  peers.chainNonce = 8;
  h.setField("recoverCode", "111111");
  ::testing::internal::CaptureStderr();
  h.action("recoverAccount");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(pendingKey(h), key);
  EXPECT_EQ(h.serviceCalls("POST", "/v1/wallets/" + other + "/recover"), 1);
}

}  // namespace
}  // namespace varkesto::testing

namespace varkesto::testing {
namespace {

TEST(service_credential, replacement_table) {
  const std::string wallet = std::string("/v1/wallets/") + kWalletAddress;
  struct Case {
    const char* name;
    bool ok;      // the confirmation's answer
    Reply reply;  // the credential request's answer
    std::string toast;
    std::string stored;  // the api key kept afterwards
  } cases[] = {
      {"replaced",
       true,
       {.status = 200, .body = R"({"apiKey":"api-key-new"})"},
       "success|Credential Replaced|The wallet service issued a new credential; the old one no "
       "longer works.",
       "api-key-new"},
      {"cancelled", false, {.status = 200, .body = R"({"apiKey":"api-key-new"})"}, "", "api-key-1"},
      {"refused",
       true,
       {.status = 403, .body = R"({"error":"not signed by Shard A"})"},
       "error|Credential Not Replaced|The wallet service refused the request (HTTP 403). The "
       "current credential is kept.",
       "api-key-1"},
      {"answer unreadable",
       true,
       {.status = 200, .body = "\x8f\x03"},
       "error|Credential Not Replaced|",
       "api-key-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.host.answerOk = c.ok;
    bool rotate = false;
    h.service["POST " + wallet + "/credential/challenge"] = [](const RecordedRequest&) {
      return Reply{.status = 200, .body = R"({"challenge":")" + kChallenge + "\"}"};
    };
    h.service["POST " + wallet + "/credential/reissue"] = [&](const RecordedRequest& r) {
      rotate = json::parse(r.body)["rotate"] == true;
      return c.reply;
    };
    h.storeSavedWallet();
    h.store->set(state::kApiKeyKey, "api-key-1");
    restart(h);
    ASSERT_TRUE(h.model()["hasWallet"]);
    const auto before = h.toasts().size();
    ::testing::internal::CaptureStderr();
    h.action("replaceServiceCredential");
    h.settle();
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(h.host.questions.size(), 1u);
    EXPECT_EQ(h.host.questions[0], state::kReplaceCredentialQuestion);
    EXPECT_EQ(rotate, c.ok);
    if (c.toast.empty())
      EXPECT_EQ(h.toasts().size(), before);
    else
      EXPECT_EQ(h.lastToast().rfind(c.toast, 0), 0u) << h.lastToast();
    EXPECT_EQ(apiKeyOf(h), c.stored);
    EXPECT_FALSE(h.model()["replacingCredential"]);
    // The next co-signing request carries the key now kept.
    std::string bearer;
    h.service["POST " + wallet + "/cosign"] = [&bearer](const RecordedRequest& r) {
      bearer = r.header("Authorization").value_or("");
      return Reply{.status = 200, .body = R"({"signatureB":"0x)" + std::string(128, 'b') + "1b\"}"};
    };
    h.action("openSend");
    h.setField("sendRecipient", kRecipient);
    h.setField("sendAmount", "1");
    h.action("reviewTransfer");
    h.settle();
    ::testing::internal::CaptureStderr();
    h.action("confirmTransfer");
    h.settle();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bearer, "Bearer " + c.stored);
  }
}

}  // namespace
}  // namespace varkesto::testing
