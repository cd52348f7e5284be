/*
 * Drives account recovery and two-factor pairing through a controller harness that plays the
 * service, the bundler and the chain. A recovery checks the form, asks the chain whether Shard C
 * fits, has the service co-sign with the code, sends the rotation to a new device key through the
 * bundler and waits until the chain lists that key. Then it looks up the remaining values and
 * saves the wallet. Until that end the new key waits in a pending slot, so a retry or the next
 * start can finish an attempt that broke off.
 */
#include <gtest/gtest.h>

#include "state/pending_recovery.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/old_history.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/address.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

constexpr const char* kShardCKey =
    "0x8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f";
// EIP-55 carries a checksum in the case of the letters. The page shows this form, while the store
// and the service paths use the lower-case one.
const std::string kChecksummed = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168";

// Each row spoils one field. The address in the third row differs from the checksummed one in the
// case of a single letter, which breaks the checksum. The key in the last row has 63 digits: it
// passes the check for the 0x prefix and fails later, when the key is parsed, so it gets the
// general title.
TEST(recovery_flow, form_check_table) {
  struct Case {
    const char *address, *key, *code;
    const char* toast;  // nullptr: the checks pass
  } cases[] = {
      {"", kShardCKey, "123456",
       "error|Missing Details|Please provide wallet address, Shard C key, and 6-digit TOTP code."},
      {kWalletAddress, kShardCKey, "",
       "error|Missing Details|Please provide wallet address, Shard C key, and 6-digit TOTP code."},
      {"0x5Fc5360D0400a0Fd4f2af552ADD042D716F1d168", kShardCKey, "123456",
       "error|Invalid Address|Wallet address must be a valid 0x-prefixed address."},
      {kWalletAddress, "8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f", "123456",
       "error|Invalid Key|Shard C key must be a valid 0x-prefixed hex string."},
      {kWalletAddress, kShardCKey, "12345",
       "error|Invalid Code|Please enter a valid 6-digit authenticator code."},
      {kWalletAddress, "0x8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8",
       "123456", "error|Recovery Failed|invalid private key, expected hex or 32 bytes, got string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.key + " " + c.code);
    // A new harness for each row starts with no toasts, so the exact comparison below catches an
    // extra message as well as a missing one.
    ControllerHarness h;
    h.start();
    h.settle();
    h.setField("recoverAddress", c.address);
    h.setField("recoverKey", c.key);
    h.setField("recoverCode", c.code);
    ::testing::internal::CaptureStderr();
    h.action("recoverAccount");
    h.settle();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.toasts(), std::vector<std::string>{c.toast});
    EXPECT_FALSE(h.model()["hasWallet"]);
    EXPECT_FALSE(h.store->get(state::kWalletAddressKey));
    // A refused form must not reach the service, since a code that was sent there may be used up.
    EXPECT_EQ(h.serviceCalls("POST", std::string("/v1/wallets/") + kWalletAddress + "/recover"), 0);
  }
}

TEST(recovery_flow, recovery_stores_the_new_device_key_and_the_looked_up_values) {
  for (bool lookupAnswers : {true}) {
    SCOPED_TRACE(lookupAnswers);
    ControllerHarness h;
    std::string lower = "0x5fc5360d0400a0fd4f2af552add042d716f1d168";
    h.service["POST /v1/wallets/" + lower + "/recover"] = [](const RecordedRequest&) {
      // This is 65 bytes in hex: 64 bytes of filler for r and s, then 1b, which is 27, one of the
      // two usual recovery values of an Ethereum signature.
      return Reply{.status = 200, .body = R"({"signatureB":"0x)" + std::string(128, 'b') + "1b\"}"};
    };
    if (lookupAnswers)
      h.service["GET /v1/wallets/" + lower] = [](const RecordedRequest&) {
        return Reply{.status = 200,
                     .body = std::string(R"({"shardBAddress":")") + kShardBAddress +
                             R"(","apiKey":"api-key-looked-up"})"};
      };
    // The history is written before the start and under the lower-case address, so that the
    // recovered wallet finds the records this computer already had.
    storeOldHistory(
        *h.store, lower,
        R"([{"id":"tx-1","type":"send","counterparty":"0x1","amount":"1","asset":"ETH",)"
        R"("timestamp":1,"status":"confirmed"}])");
    h.start();
    h.settle();
    // The spaces around the address are to be trimmed and its letters lowered, because the service
    // routes above and the stored value below use the lower-case form.
    h.setField("recoverAddress", " " + kChecksummed + " ");
    h.setField("recoverKey", kShardCKey);
    h.setField("recoverCode", "654321");
    h.action("recoverAccount");
    h.settle();
    auto m = h.model();
    ASSERT_TRUE(m["hasWallet"]) << h.lastToast();
    EXPECT_EQ(h.lastToast(),
              "success|Wallet Recovered|Account recovered and authorized on this device.");
    EXPECT_EQ(m["walletAddress"], kChecksummed);  // shown in EIP-55 form, stored as before
    EXPECT_TRUE(m["totpEnrolled"]);
    EXPECT_FALSE(m["recoverOpen"]);
    EXPECT_FALSE(m["recovering"]);
    EXPECT_EQ(m["transactions"].size(), 1u);  // the history kept on this computer
    EXPECT_EQ(m["shardCKeyLength"], 66);
    EXPECT_EQ(h.store->get(state::kWalletAddressKey), lower);
    EXPECT_EQ(h.store->get(state::kTotpEnrolledKey), "true");
    // This entry holds the address derived from the typed Shard C key, not the key.
    EXPECT_EQ(h.store->get(state::kShardCAddressKey), wallet::privateKeyToAddress(kShardCKey));
    ASSERT_TRUE(h.host.vault);
    // The address shown has to come from the very key sealed in the vault. If the two parted, the
    // page would name a Shard A that this device cannot sign for.
    EXPECT_EQ(m["shardAAddress"], wallet::privateKeyToAddress(*h.opened(h.host.vault, "shard_a")));
    EXPECT_EQ(h.lastServiceBody("/v1/wallets/" + lower + "/recover")["code"], "654321");
    // The API key is sealed in the store, so it is opened under its own label before it is
    // compared.
    EXPECT_EQ(h.opened(h.store->get(state::kApiKeyKey), "api_key"),
              lookupAnswers ? std::optional<std::string>("api-key-looked-up") : std::nullopt);
    EXPECT_EQ(m["shardBAddress"],
              lookupAnswers ? kShardBAddress : "0x0000000000000000000000000000000000000000");
    // The rotation carries the account's EntryPoint nonce.
    EXPECT_EQ(h.lastServiceBody("/v1/bundler/userop")["userOp"]["nonce"], "0x7");
  }
}

// A key that is not the account's Shard C is refused from the chain's word alone: the code is
// never sent, so it stays in the form for the right key.
TEST(recovery_flow, a_foreign_shard_c_is_refused_before_the_code_is_spent) {
  ControllerHarness h;
  // Set before the start, and different from the address that kShardCKey derives. This mismatch
  // alone has to stop the recovery.
  h.shardCOnChain = "0x4444444444444444444444444444444444444444";
  h.start();
  h.settle();
  h.setField("recoverAddress", kWalletAddress);
  h.setField("recoverKey", kShardCKey);
  h.setField("recoverCode", "654321");
  ::testing::internal::CaptureStderr();
  h.action("recoverAccount");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.toasts(),
            std::vector<std::string>{
                "error|Recovery Failed|This Shard C key does not belong to this wallet."});
  EXPECT_EQ(h.serviceCalls("POST", std::string("/v1/wallets/") + kWalletAddress + "/recover"), 0);
  EXPECT_EQ(h.model()["recoverCode"], "654321");
  EXPECT_FALSE(h.model()["hasWallet"]);
}

TEST(recovery_flow, refusals_store_nothing_and_name_their_cause) {
  struct Case {
    std::string route;  // the refusing service path, after "POST "
    Reply reply;
    // The service's wording is turned into a sentence for the user. The 300 s of the 429 answer is
    // carried over, and an HTML page is replaced by one line that keeps its HTTP status.
    std::string sentence;
    bool keepsKey = false;  // the answer may hide a signature: only the chain ends the key
  } cases[] = {
      {std::string("/v1/wallets/") + kWalletAddress + "/recover",
       {.status = 401, .body = "Invalid TOTP code"},
       "The authenticator code is wrong or expired. Check it and try again."},
      {std::string("/v1/wallets/") + kWalletAddress + "/recover",
       {.status = 401, .body = R"({"error":"invalid code"})"},
       "The authenticator code is wrong or expired. Check it and try again."},
      {std::string("/v1/wallets/") + kWalletAddress + "/recover",
       {.status = 401, .body = R"({"error":"code already used; wait for the next one"})"},
       "This code was already used. Wait for the next code and try again."},
      {std::string("/v1/wallets/") + kWalletAddress + "/recover",
       {.status = 429, .body = R"({"error":"too many wrong codes; try again in 300 s"})"},
       "Too many wrong codes. Try again in 300 s."},
      // The chain names this key as Shard C (a foreign one is refused before the code goes),
      // so the bundler's AA24 is not taken as final: the key stays until the chain ends it.
      {"/v1/bundler/userop",
       {.status = 400, .body = R"({"error":"AA24 signature error"})"},
       "This Shard C key does not belong to this wallet.",
       true},
      // An error page while co-signing: the service behind the gateway may have signed.
      {std::string("/v1/wallets/") + kWalletAddress + "/recover",
       {.status = 502, .body = "<html><body><h1>502 Bad Gateway</h1></body></html>"},
       "The server answered with an error page (HTTP 502). Please retry later.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    ControllerHarness h;
    h.service["POST " + c.route] = [&c](const RecordedRequest&) { return c.reply; };
    // With hosted off, the checks below look for the device keys in the local store, under
    // kShardAKey and kPendingShardAKey. The tests that leave it alone look for them in h.host.
    h.hosted = false;
    h.start();
    h.settle();
    h.setField("recoverAddress", kWalletAddress);
    h.setField("recoverKey", kShardCKey);
    h.setField("recoverCode", "111111");
    ::testing::internal::CaptureStderr();
    h.action("recoverAccount");
    h.settle();
    // The toast tells the user; the log has to name the failure as well, so the captured text is
    // searched here and not thrown away.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Recovery failed:"), std::string::npos);
    EXPECT_EQ(h.toasts(), std::vector<std::string>{"error|Recovery Failed|" + c.sentence});
    EXPECT_FALSE(h.store->get(state::kShardAKey));
    EXPECT_FALSE(h.store->get(state::kWalletAddressKey));
    // Nothing that could execute went out: the pending key goes too (the bundler's refusal is
    // of a rotation not signed by the account's Shard C, which the chain can never run).
    EXPECT_EQ(h.store->get(state::kPendingShardAKey).has_value(), c.keepsKey);
    // The record names the wallet and the Shard C that the pending key belongs to, so the two go
    // or stay as a pair.
    EXPECT_EQ(h.store->get(state::kPendingRecoveryKey).has_value(), c.keepsKey);
    // The code went to the service: the form asks for a new one, and Shard C leaves the page.
    EXPECT_EQ(h.model()["recoverCode"], "");
    EXPECT_EQ(h.model()["recoverKey"], "");
    EXPECT_FALSE(h.model()["recovering"]);
    EXPECT_FALSE(h.model()["hasWallet"]);
  }
}

// The stored form, as every version has written it: a pending recovery survives an update.
TEST(recovery_flow, the_pending_record_reads_back_in_its_stored_form) {
  const std::string stored = std::string(R"({"walletAddress":")") + kWalletAddress +
                             R"(","shardCAddress":")" + kShardBAddress + R"(","submitted":true})";
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {stored, true},
      {R"({"wallet":"0x1","shardC":"0x2","submitted":true})", false},
      {R"({"walletAddress":"0x1","shardCAddress":"0x2"})", false},
      {"not json", false},
  };
  // Other field names or a missing submitted make the whole record unreadable; nothing is filled
  // in by default. The return value tells, so the output is not looked at after a refusal.
  for (const auto& c : cases) {
    state::PendingRecovery read;
    EXPECT_EQ(state::readPendingRecovery(c.text, read), c.read) << c.text;
  }
  state::PendingRecovery read;
  ASSERT_TRUE(state::readPendingRecovery(stored, read));
  EXPECT_EQ(read.walletAddress, kWalletAddress);
  EXPECT_EQ(read.shardCAddress, kShardBAddress);
  EXPECT_TRUE(read.submitted);
  // Written back, the record has to match its text exactly, field order included. A renamed field
  // would leave recoveries already pending on a user's computer unreadable.
  EXPECT_EQ(state::pendingRecoveryText(read), stored);
}

TEST(recovery_flow, a_failed_store_write_after_the_lookup_is_not_silent) {
  ControllerHarness h;
  h.start();
  h.settle();
  // Returning true fails the operation. Just the write of the API key is hit, a value that comes
  // from the lookup, so the failure falls into the last part of the recovery, after the rotation.
  h.store->setFaultHook([](state::LocalStore::Operation op, std::string_view key) {
    return op == state::LocalStore::Operation::Set && key == state::kApiKeyKey;
  });
  h.setField("recoverAddress", kWalletAddress);
  h.setField("recoverKey", kShardCKey);
  h.setField("recoverCode", "111111");
  ::testing::internal::CaptureStderr();
  h.action("recoverAccount");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(h.toasts().size(), 1u);
  // rfind from position 0 tests for a prefix. The rest of the toast is the text of the store's
  // failure, which this test leaves open.
  EXPECT_EQ(h.toasts()[0].rfind("error|Recovery Failed|", 0), 0u) << h.toasts()[0];
  EXPECT_FALSE(h.model()["recovering"]);
}

const std::string kLower = "0x5fc5360d0400a0fd4f2af552add042d716f1d168";

// Fills the form with values that pass its checks, so the tests using it differ in what the
// service, the bundler and the chain answer.
void fillRecovery(ControllerHarness& h) {
  h.setField("recoverAddress", kChecksummed);
  h.setField("recoverKey", kShardCKey);
  h.setField("recoverCode", "654321");
}

// The service of the wallet at kLower: co-signs, and looks up when `lookup` is set.
void serveRecovery(ControllerHarness& h, const bool& lookup) {
  h.service["POST /v1/wallets/" + kLower + "/recover"] = [](const RecordedRequest&) {
    return Reply{.status = 200, .body = R"({"signatureB":"0x)" + std::string(128, 'b') + "1b\"}"};
  };
  // lookup is captured by reference, so a test can switch the answer between two attempts. The
  // caller's variable has to live as long as requests are served; a literal would leave a dangling
  // reference.
  h.service["GET /v1/wallets/" + kLower] = [&lookup](const RecordedRequest&) {
    if (!lookup) return Reply{.status = 503, .body = "lookup down"};
    return Reply{.status = 200,
                 .body = std::string(R"({"shardBAddress":")") + kShardBAddress +
                         R"(","apiKey":"api-key-looked-up"})"};
  };
}

// In the first run the co-signing and the rotation succeed and the lookup then gets a 503, so no
// wallet is set up although the chain already lists the new key. In the second run that key is
// already Shard A, so co-signing is skipped and the lookup and the final writes remain.
TEST(recovery_flow, a_failed_lookup_stores_nothing_and_a_retry_finishes_without_co_signing) {
  ControllerHarness h;
  bool lookup = false;
  serveRecovery(h, lookup);
  h.start();
  h.settle();
  fillRecovery(h);
  ::testing::internal::CaptureStderr();
  h.action("recoverAccount");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.lastToast(), "error|Recovery Failed|" + std::string(state::kCredentialMissingText));
  // The rotation is on chain: running again needs no new code, so the form keeps its values.
  EXPECT_EQ(h.model()["recoverCode"], "654321");
  EXPECT_FALSE(h.model()["hasWallet"]);
  EXPECT_FALSE(h.host.vault);
  EXPECT_FALSE(h.store->get(state::kWalletAddressKey));
  EXPECT_FALSE(h.store->get(state::kApiKeyKey));
  // The chain has the new key as Shard A: it is kept in the pending slot.
  ASSERT_TRUE(h.host.pendingVault);
  std::string key = *h.opened(h.host.pendingVault, "pending_shard_a");
  std::string device = wallet::privateKeyToAddress(key);
  // The set of owners is searched by lower-case address, while a derived address may carry EIP-55
  // capitals and would then not be found.
  for (auto& c : device) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(h.owners.count(device));

  lookup = true;
  h.action("recoverAccount");
  h.settle();
  EXPECT_EQ(h.lastToast(),
            "success|Wallet Recovered|Account recovered and authorized on this device.");
  // There is still one co-signing request after both attempts, and the vault receives the key of
  // the first. A second key would have needed another rotation and a fresh code.
  EXPECT_EQ(h.serviceCalls("POST", "/v1/wallets/" + kLower + "/recover"), 1);
  EXPECT_EQ(h.opened(h.host.vault, "shard_a"), key);
  EXPECT_FALSE(h.host.pendingVault);
  EXPECT_EQ(h.opened(h.store->get(state::kApiKeyKey), "api_key"), "api-key-looked-up");
  EXPECT_FALSE(h.store->get(state::kPendingRecoveryKey));
}

TEST(recovery_flow, a_lost_answer_keeps_the_key_and_the_next_start_finishes) {
  VirtualClock clock;  // the looks for the rotation pass at once
  ControllerHarness h;
  // The harness keeps a pointer, so the clock is declared before it and destroyed after it. It is
  // put in place before the start, so that the waits run on virtual time from the beginning.
  h.clock = &clock;
  bool lookup = true;
  serveRecovery(h, lookup);
  // The bundler takes the rotation but its answer is lost (a gateway error); the chain carries
  // it out only after the dialog's wait.
  std::string rotated;
  h.service["POST /v1/bundler/userop"] = [&rotated](const RecordedRequest& r) {
    // The call data ends in the new device address: an address fills the low 20 bytes of its
    // 32-byte argument, which are the last 40 hex digits. The handler notes it but does not add it
    // to h.owners, so the chain does not show the rotation yet.
    std::string callData = json::parse(r.body)["userOp"]["callData"];
    rotated = "0x" + callData.substr(callData.size() - 40);
    return Reply{.status = 504, .body = "gateway timeout"};
  };
  h.start();
  h.settle();
  fillRecovery(h);
  ::testing::internal::CaptureStderr();
  h.action("recoverAccount");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.lastToast(),
            "error|Recovery Failed|The recovery was sent; the chain has not confirmed it yet. It "
            "finishes at the next start, or run the recovery again.");
  ASSERT_TRUE(h.host.pendingVault);
  EXPECT_FALSE(h.host.vault);
  // With submitted set, the rotation may still be carried out at any time. Dropping the pending
  // key now could leave the account with a Shard A that nobody holds.
  EXPECT_NE(h.store->get(state::kPendingRecoveryKey)->find(R"("submitted":true)"),
            std::string::npos);
  std::string key = *h.opened(h.host.pendingVault, "pending_shard_a");

  // Mined meanwhile; the next start (once unlocked) finds the key as Shard A and finishes with
  // no code.
  h.owners.insert(rotated);
  // A second start on the same harness plays a restart, with the store and the host keeping their
  // contents. The owner is inserted first, because the recovery is finished from what the chain
  // lists. The keys are sealed, so this has to wait for the unlock.
  h.start();
  h.settle();
  EXPECT_TRUE(h.model()["locked"]);
  h.unlock();
  auto m = h.model();
  EXPECT_TRUE(m["hasWallet"]);
  // Stored in lower case as before, shown in EIP-55 form.
  EXPECT_EQ(h.store->get(state::kWalletAddressKey), kLower);
  EXPECT_EQ(m["walletAddress"], kChecksummed);
  EXPECT_EQ(h.opened(h.host.vault, "shard_a"), key);
  EXPECT_FALSE(h.host.pendingVault);
  // The one request is from before the restart: finishing needs neither a second co-signing nor a
  // new code.
  EXPECT_EQ(h.serviceCalls("POST", "/v1/wallets/" + kLower + "/recover"), 1);
  EXPECT_EQ(h.lastToast(),
            "success|Wallet Recovered|Account recovered and authorized on this device.");
}

TEST(recovery_flow, the_rotation_is_seen_soon_after_the_chain_carries_it_out) {
  // The chain carries out the rotation this long after the bundler took it: the recovery is to
  // see it after at most a fifth more, or a short pause, never a fixed second later.
  for (auto carried : {std::chrono::milliseconds(200), std::chrono::milliseconds(3000)}) {
    SCOPED_TRACE(carried.count());
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    bool lookup = true;
    serveRecovery(h, lookup);
    std::string rotated;
    std::optional<std::int64_t> acceptedAt, seenAt;
    h.service["POST /v1/bundler/userop"] = [&](const RecordedRequest& r) {
      std::string callData = json::parse(r.body)["userOp"]["callData"];
      rotated = "0x" + callData.substr(callData.size() - 40);
      acceptedAt = clock.now();
      // The rotation is carried out on the virtual clock, so the delay is exact and the test does
      // not wait in real time.
      clock.after(carried, [&] { h.owners.insert(rotated); });
      return Reply{.status = 200, .body = R"({"userOpHash":"0x)" + std::string(64, 'c') + "\"}"};
    };
    // The harness's own handler is copied before it is replaced. The wrapper notes the time and
    // passes the call on, so the answers stay the same; reading the handler from h.node inside the
    // wrapper would make it call itself.
    auto call = h.node["eth_call"];
    h.node["eth_call"] = [&, call](const json& params) {
      const std::string data = params[0]["data"];
      // Marks the first chain query about the new address made after it became an owner; looks
      // before that do not count. The test for an empty string has to precede substr(2), which
      // throws when the string is shorter than that.
      if (!seenAt && h.owners.count(rotated) && !rotated.empty() &&
          data.ends_with(rotated.substr(2)))
        seenAt = clock.now();
      return call(params);
    };
    h.start();
    h.settle();
    fillRecovery(h);
    h.action("recoverAccount");
    h.settle();
    EXPECT_EQ(h.lastToast(),
              "success|Wallet Recovered|Account recovered and authorized on this device.");
    ASSERT_TRUE(acceptedAt && seenAt);
    EXPECT_GE(*seenAt - *acceptedAt, carried.count());
    // For 200 ms the limit is the larger of 240 and 250, so 250; for 3000 ms it is the larger of
    // 3600 and 3050, so 3600. The 50 ms is the short pause granted to a fast rotation, and the
    // fifth takes over for a slow one.
    EXPECT_LE(*seenAt - *acceptedAt, std::max(carried.count() * 6 / 5, carried.count() + 50));
  }
}

// Takes one wallet through a pairing, a wrong code, a right code and a second pairing. The steps
// depend on their order, as each starts from the state the one before it left.
TEST(two_factor, state_table) {
  ControllerHarness h;
  h.startWithWallet();
  auto m = h.model();
  EXPECT_TRUE(m["totpSecret"].is_null());
  EXPECT_FALSE(m["totpEnrolled"]);

  h.action("setUpTotp");
  h.settle();
  m = h.model();
  EXPECT_EQ(m["activeView"], "recovery");
  EXPECT_EQ(m["totpSecret"], "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(m["totpQr"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(h.lastToast(), "info|Pairing Ready|Scan the QR code with your authenticator app.");

  h.setField("pairingCode", "999999");
  h.action("confirmTotpPairing");
  h.settle();
  EXPECT_EQ(h.lastToast(), "error|Invalid Code|Please check your 6-digit code and try again.");
  EXPECT_FALSE(h.model()["totpEnrolled"]);
  // The wrong code stays in the field, so the user can correct it instead of typing it all again.
  EXPECT_EQ(h.model()["pairingCode"], "999999");

  h.setField("pairingCode", "123456");
  h.action("confirmTotpPairing");
  h.settle();
  EXPECT_TRUE(h.model()["totpEnrolled"]);
  EXPECT_EQ(h.store->get(state::kTotpEnrolledKey), "true");
  EXPECT_EQ(h.lastToast(), "success|2FA Enabled|Emergency recovery with TOTP is now active.");

  h.action("repairTotp");
  // The model is read before settle, while the new setup is still under way. The old code and
  // secret have left the page at once, yet the wallet still counts as enrolled: starting another
  // pairing does not undo the earlier one.
  m = h.model();
  EXPECT_TRUE(m["totpRepairing"]);
  EXPECT_EQ(m["pairingCode"], "");
  EXPECT_TRUE(m["totpSecret"].is_null());
  EXPECT_TRUE(m["totpEnrolled"]);
  h.settle();
  EXPECT_EQ(h.model()["totpSecret"], "JBFHX9CSUMMI2IFV");
  h.setField("pairingCode", "123456");
  h.action("confirmTotpPairing");
  h.settle();
  EXPECT_FALSE(h.model()["totpRepairing"]);
  EXPECT_FALSE(h.model()["confirmingTotp"]);
}

TEST(two_factor, failures_table) {
  struct Case {
    const char* name;
    const char* path;  // under the wallet
    Reply reply;
    const char* action;
    std::vector<std::string> toasts;
  } cases[] = {
      {"setup refused",
       "/totp/setup",
       {.status = 500, .body = "down"},
       "startTotpPairing",
       {"error|Pairing Setup Failed|Failed to setup TOTP (500): down"}},
      {"ok false",
       "/totp/confirm",
       {.status = 200, .body = R"({"ok":false})"},
       "confirmTotpPairing",
       {}},
      {"confirm 500",
       "/totp/confirm",
       {.status = 500, .body = "down"},
       "confirmTotpPairing",
       {"error|Invalid Code|Please check your 6-digit code and try again."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    Reply reply = c.reply;
    // The route is replaced before the start, so the chosen step meets this reply. The rest of the
    // harness answers as usual.
    h.service[std::string("POST /v1/wallets/") + kWalletAddress + c.path] =
        [reply](const RecordedRequest&) { return reply; };
    h.startWithWallet();
    h.setField("pairingCode", "123456");
    h.action(c.action);
    h.settle();
    EXPECT_EQ(h.toasts(), c.toasts);
    EXPECT_FALSE(h.model()["totpEnrolled"]);
    // No secret may be on the page at the end: the refused setup gave none, and the rows that
    // confirm did not ask for one.
    EXPECT_TRUE(h.model()["totpSecret"].is_null());
  }
}

TEST(two_factor, pairing_answer_after_a_reset_is_dropped) {
  ControllerHarness h;
  h.service[std::string("POST /v1/wallets/") + kWalletAddress + "/totp/setup"] =
      [](const RecordedRequest&) {
        // The delay keeps the setup answer open while the actions below reset the wallet. The
        // secret LATE belongs to the wallet that is gone by the time it arrives.
        return Reply{.status = 200,
                     .body = R"({"secret":"LATE","uri":"otpauth://totp/x?secret=LATE"})",
                     .delay = std::chrono::milliseconds(200)};
      };
  h.store->set(state::kTotpEnrolledKey, "true");  // a reset is allowed
  h.startWithWallet();
  h.action("startTotpPairing");
  // There is no settle between the request and the reset. Settling first would let the answer
  // arrive for the old wallet, and the late case would not be tested.
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  EXPECT_TRUE(h.model()["totpSecret"].is_null());
  // The toast of the reset is still the last one, so the late answer did not announce a pairing
  // either.
  EXPECT_EQ(h.lastToast(),
            "info|Wallet Reset|Local wallet state cleared. You can now create a new wallet.");
}

}  // namespace
}  // namespace varkesto::testing
