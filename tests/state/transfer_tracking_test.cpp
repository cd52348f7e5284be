#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <set>

#include "state/history_list.hpp"
#include "state/log_scan.hpp"
#include "state/notifier.hpp"
#include "state/pending_nonces.hpp"
#include "state/policy.hpp"
#include "state/transaction_record.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/old_history.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

const std::string kHash = "0x" + std::string(64, 'e');

// One look of the background tracking, and a little more.
const milliseconds kOneLook = state::policy::kTrackEvery + milliseconds(500);

// A stored history as an earlier run left it: one pending transfer and an entry of a newer
// version this reader does not understand.
void storePending(ControllerHarness& h, std::int64_t recordedAt) {
  json list = json::array({{{"id", "tx-" + std::to_string(recordedAt)},
                            {"hash", kHash},
                            {"type", "send"},
                            {"counterparty", kRecipient},
                            {"amount", "1"},
                            {"asset", "ETH"},
                            {"timestamp", recordedAt},
                            {"status", "pending"}},
                           {{"id", "tx-1"}, {"kind", "from a newer version"}}});
  storeOldHistory(*h.store, kWalletAddress, list.dump());
}

// "Error(string)" revert data carrying `text`.
std::string errorString(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  char word[65];
  std::snprintf(word, sizeof word, "%064zx", text.size());
  hex.append((64 - hex.size() % 64) % 64, '0');
  return "0x08c379a0" + std::string(62, '0') + "20" + word + hex;
}

TEST(transfer_tracking, pending_records_found_after_a_restart_table) {
  // Every case on a clock of its own that starts at the same time: the bounds pass at once.
  const std::int64_t fresh = VirtualClock().now(),
                     old = fresh - state::policy::kNotSeenAfter.count() - 60 * 1000;
  const std::string charged =
      "The transfer failed on chain; the amount was not sent, but the network charged 0.000123 "
      "ETH in fees.";
  const std::string unknownFee =
      "The transfer failed on chain; the amount was not sent, but the network charged its fee.";
  // 21,000 gas at 3 gwei, carried by the asked transaction itself.
  const json receiptWithFee = {{"status", "0x0"},
                               {"gasUsed", "0x5208"},
                               {"effectiveGasPrice", "0xb2d05e00"},
                               {"transactionHash", kHash}};
  struct Case {
    const char* name;
    std::int64_t recordedAt;
    NodeMethod logs, receipt;
    const char* status;
    std::optional<std::string> reason;
    const char* toast;                 // nullptr: a failure's, else none
    json feeCharged, transactionHash;  // as stored; null: absent
  } cases[] = {
      {"included", fresh, includesEveryOperation(true), answers(nullptr), "confirmed", std::nullopt,
       "success|Transfer Complete|Sent 1 ETH to 0x3333...3333", kIncludedFeeWei, kIncludedTxHash},
      {"failed with a reason", fresh, includesEveryOperation(false, errorString("no ETH left")),
       answers(nullptr), "failed", charged + " Reason: no ETH left", nullptr, kIncludedFeeWei,
       kIncludedTxHash},
      {"failed without a reason", fresh, includesEveryOperation(false), answers(nullptr), "failed",
       charged, nullptr, kIncludedFeeWei, kIncludedTxHash},
      {"direct transaction reverted", fresh, answers(json::array()), answers({{"status", "0x0"}}),
       "failed", unknownFee, nullptr, nullptr, kHash},
      {"direct transaction reverted with its fee", fresh, answers(json::array()),
       answers(receiptWithFee), "failed",
       "The transfer failed on chain; the amount was not sent, but the network charged 0.000063 "
       "ETH in fees.",
       nullptr, "63000000000000", kHash},
      {"direct transaction mined", fresh, answers(json::array()), answers({{"status", "0x1"}}),
       "confirmed", std::nullopt, "success|Transfer Complete|Sent 1 ETH to 0x3333...3333", nullptr,
       kHash},
      {"not yet included", fresh, answers(json::array()), answers(nullptr), "pending", std::nullopt,
       nullptr, nullptr, nullptr},
      // No time makes it dropped: only the chain using its nonce would.
      {"never included", old, answers(json::array()), answers(nullptr), "pending", std::nullopt,
       nullptr, nullptr, nullptr},
      {"node down", old, fails("header not found"), answers(nullptr), "pending", std::nullopt,
       nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    h.node["eth_getLogs"] = c.logs;
    h.node["eth_getTransactionReceipt"] = c.receipt;
    h.storeSavedWallet();
    storePending(h, c.recordedAt);
    ::testing::internal::CaptureStderr();
    h.startWithWallet();
    clock.advance(kOneLook);
    h.settle();
    ::testing::internal::GetCapturedStderr();
    auto m = h.model();
    ASSERT_EQ(m["transactions"].size(), 1u);
    EXPECT_EQ(m["transactions"][0]["status"], c.status);
    EXPECT_EQ(m["transactions"][0].value("reason", json()), c.reason ? json(*c.reason) : json());
    // A failure's toast says what its record says.
    EXPECT_EQ(h.lastToast(), c.toast    ? c.toast
                             : c.reason ? "error|Transfer Failed|" + *c.reason
                                        : "");
    auto stored = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
    ASSERT_EQ(stored.size(), 2u);  // the unknown entry is kept
    EXPECT_EQ(stored[0]["status"], c.status);
    EXPECT_EQ(stored[0].value("feeCharged", json()), c.feeCharged);
    EXPECT_EQ(stored[0].value("transactionHash", json()), c.transactionHash);
    EXPECT_EQ(stored[1]["kind"], "from a newer version");
  }
}

TEST(transfer_tracking, a_record_is_looked_up_as_what_it_tracks_table) {
  // Each chain answers the other lookup otherwise than the one the record names: the status
  // tells which lookup was made. A record of an earlier version says nothing, so both are tried.
  const json op = {{"tracks", "userOperation"},
                   {"sender", kWalletAddress},
                   {"nonceKey", "0"},
                   {"sequence", "7"}};
  const json tx = {{"tracks", "transaction"}, {"sender", kRecipient}, {"nonce", "0"}};
  struct Case {
    const char* name;
    json tracking;
    NodeMethod logs, receipt;
    const char* status;
    bool receiptAsked;
  } cases[] = {
      {"a user operation", op, answers(json::array()), answers({{"status", "0x1"}}), "pending",
       false},
      {"a direct transaction", tx, includesEveryOperation(false), answers({{"status", "0x1"}}),
       "confirmed", true},
      {"an earlier version's record", json::object(), answers(json::array()),
       answers({{"status", "0x1"}}), "confirmed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    h.node["eth_getLogs"] = c.logs;
    h.node["eth_getTransactionReceipt"] = c.receipt;
    h.storeSavedWallet();
    json record = {{"id", "tx-1-00000000"},      {"hash", kHash},      {"type", "send"},
                   {"counterparty", kRecipient}, {"amount", "1"},      {"asset", "ETH"},
                   {"timestamp", clock.now()},   {"status", "pending"}};
    record.update(c.tracking);
    storeOldHistory(*h.store, kWalletAddress, json::array({record}).dump());
    h.startWithWallet();
    clock.advance(kOneLook);
    h.settle();
    EXPECT_EQ(h.model()["transactions"][0]["status"], c.status);
    EXPECT_EQ(h.nodeCalls("eth_getTransactionReceipt") > 0, c.receiptAsked);
  }
}

TEST(transfer_tracking, receive_records_are_never_looked_up) {
  // A receive comes from the chain's own logs: confirmed by definition, whatever a list says.
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  includeNothing(h.node);
  h.storeSavedWallet();
  json list = json::array({{{"id", "rx-" + kHash + "-0"},
                            {"hash", kHash},
                            {"type", "receive"},
                            {"counterparty", kRecipient},
                            {"amount", "5"},
                            {"asset", "USDG"},
                            {"timestamp", clock.now()},
                            {"status", "pending"}}});
  storeOldHistory(*h.store, kWalletAddress, list.dump());
  h.startWithWallet();
  clock.advance(kOneLook);
  h.settle();
  EXPECT_EQ(h.nodeCalls("eth_getTransactionReceipt"), 0);
  EXPECT_EQ(h.model()["transactions"][0]["status"], "pending");
  EXPECT_EQ(h.lastToast(), "");
}

TEST(transfer_tracking, the_dialog_sees_an_inclusion_soon_after_it_happens) {
  // The chain includes the operation this long after the bundler accepted it; the dialog is to
  // see it after at most a fifth more, or a short pause, never a fixed second later.
  const milliseconds cases[] = {milliseconds(250), milliseconds(2000), milliseconds(6000)};
  for (auto inclusion : cases) {
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    std::optional<std::int64_t> acceptedAt, seenAt;
    auto accept = h.service["POST /v1/bundler/userop"];
    h.service["POST /v1/bundler/userop"] = [&, accept](const RecordedRequest& r) {
      acceptedAt = clock.now();
      return accept(r);
    };
    auto included = includesEveryOperation(true);
    h.node["eth_getLogs"] = [&, included](const json& params) {
      if (!acceptedAt || clock.now() - *acceptedAt < inclusion.count())
        return NodeAnswer{.result = json::array()};
      if (!seenAt) seenAt = clock.now();
      return included(params);
    };
    h.startWithWallet();
    h.action("openSend");
    h.setField("selectedAsset", "ETH");
    h.setField("sendRecipient", kRecipient);
    h.setField("sendAmount", "0.5");
    h.action("confirmTransfer");
    h.settle();
    ASSERT_TRUE(acceptedAt && seenAt) << inclusion.count();
    EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 0.5 ETH to 0x3333...3333")
        << inclusion.count();
    EXPECT_LE(*seenAt - *acceptedAt, std::max(inclusion.count() * 6 / 5, inclusion.count() + 100))
        << inclusion.count();
  }
}

TEST(transfer_tracking, a_transfer_the_chain_has_not_included_closes_the_dialog_as_pending) {
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  includeNothing(h.node);
  h.startWithWallet();
  h.action("openSend");
  h.setField("selectedAsset", "ETH");
  h.setField("sendRecipient", kRecipient);
  h.setField("sendAmount", "0.5");
  const std::int64_t began = clock.now();
  h.action("confirmTransfer");
  h.settle();
  // The dialog waited its whole bound on the chain before it closed.
  EXPECT_GE(clock.now() - began, state::policy::kInclusionWait.count());
  auto m = h.model();
  EXPECT_EQ(h.lastToast(),
            "info|Transfer Submitted|Your transfer of 0.5 ETH was submitted and is pending. You "
            "will be told when the chain confirms it.");
  EXPECT_FALSE(m["sendOpen"]);
  ASSERT_EQ(m["transactions"].size(), 1u);
  EXPECT_EQ(m["transactions"][0]["status"], "pending");
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 1);

  // Mined later: the background check finds it, once.
  h.node["eth_getLogs"] = includesEveryOperation(true);
  clock.advance(kOneLook);
  h.settle();
  EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
  EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 0.5 ETH to 0x3333...3333");
  int looks = h.nodeCalls("eth_getLogs");
  clock.advance(kOneLook);
  h.settle();
  EXPECT_EQ(h.nodeCalls("eth_getLogs"), looks);  // nothing pending: nothing asked
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 1);
}

TEST(transfer_tracking, a_refused_history_write_is_toasted_and_the_transfer_kept_in_memory) {
  ControllerHarness h;
  h.startWithWallet();
  std::string key = state::historyKey(kWalletAddress);
  h.store->setFaultHook([key](state::LocalStore::Operation op, std::string_view k) {
    return op == state::LocalStore::Operation::Set && k == key;
  });
  h.action("openSend");
  h.setField("selectedAsset", "ETH");
  h.setField("sendRecipient", kRecipient);
  h.setField("sendAmount", "0.5");
  ::testing::internal::CaptureStderr();
  h.action("confirmTransfer");
  h.settle();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to save transfer history:"), std::string::npos);
  auto toasts = h.toasts();
  EXPECT_NE(std::find(toasts.begin(), toasts.end(),
                      "error|History Not Saved|The transfer is shown until the program closes but "
                      "could not be kept on this device."),
            toasts.end());
  EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 0.5 ETH to 0x3333...3333");
  auto m = h.model();
  ASSERT_EQ(m["transactions"].size(), 1u);
  EXPECT_EQ(m["transactions"][0]["status"], "confirmed");
  EXPECT_FALSE(h.store->get(key).has_value());
}

TEST(transfer_tracking, closing_lets_an_open_submission_finish_and_cancels_the_reads) {
  ControllerHarness h;
  h.service["POST /v1/bundler/userop"] = [](const RecordedRequest&) {
    return Reply{.status = 200, .body = "{}", .delay = milliseconds(1500)};
  };
  h.startWithWallet();
  // A balance read the node never answers in time: it would hold the end for its whole limit.
  h.node["eth_getBalance"] = [](const json&) {
    return NodeAnswer{.result = "0x0", .delay = milliseconds(40000)};
  };
  h.action("refreshBalances");
  h.action("openSend");
  h.setField("selectedAsset", "ETH");
  h.setField("sendRecipient", kRecipient);
  h.setField("sendAmount", "0.5");
  h.action("confirmTransfer");
  h.runFor(milliseconds(300));
  ASSERT_TRUE(h.model()["busy"]);
  auto began = std::chrono::steady_clock::now();
  h.controller.reset();
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, milliseconds(1000));  // the submission was let finish
  EXPECT_LT(took, milliseconds(8000));
  // Its outcome is kept: the record, resolved from the chain before the end.
  auto stored = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["status"], "confirmed");
  h.start();  // the harness ends with a controller
}

// The chain's EntryPoint nonce of every key, as the test sets it (sequence `*sequence` on key 0,
// and on the others their first): the tracking's evidence that a nonce was used.
void chainNonceIs(ControllerHarness& h, std::shared_ptr<std::uint64_t> sequence) {
  auto base = h.node["eth_call"];
  h.node["eth_call"] = [base, sequence](const json& params) {
    const std::string data = params[0]["data"].get<std::string>();
    if (data.rfind("0x35567e1a", 0) != 0) return base(params);
    // getNonce(address sender, uint192 key): the key is the second word.
    const wallet::Uint256 key = wallet::parseQuantity("0x" + data.substr(10 + 64, 64));
    const wallet::Uint256 nonce = key == 0 ? wallet::Uint256(*sequence) : key << 64;
    std::string hex = wallet::toQuantity(nonce).substr(2);
    return NodeAnswer{.result = "0x" + std::string(64 - hex.size(), '0') + hex};
  };
}

void sendHalf(ControllerHarness& h) {
  h.action("openSend");
  h.setField("selectedAsset", "ETH");
  h.setField("sendRecipient", kRecipient);
  h.setField("sendAmount", "0.5");
  ::testing::internal::CaptureStderr();
  h.action("confirmTransfer");
  h.settle();
  ::testing::internal::GetCapturedStderr();
}

void look(ControllerHarness& h, VirtualClock& clock, milliseconds wait = kOneLook) {
  ::testing::internal::CaptureStderr();
  clock.advance(wait);
  h.settle();
  ::testing::internal::GetCapturedStderr();
}

struct Notes : state::Notifier {
  std::vector<state::DesktopNotification> shown;
  void notify(const state::DesktopNotification& n) override { shown.push_back(n); }
};

std::size_t held(ControllerHarness& h) {
  return state::readPendingNonces(*h.store, kWalletAddress).size();
}

json storedRecord(ControllerHarness& h) {
  auto list = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
  return list.empty() ? json() : list[0];
}

TEST(transfer_tracking, toasts_keep_hidden_amounts_hidden_table) {
  // A toast is read on the screen as a notification is: hidden amounts stay hidden there.
  const std::string dots = "\u2022\u2022\u2022\u2022";
  struct Case {
    bool hide, included;
    std::string toast;
  } cases[] = {
      {false, true, "success|Transfer Complete|Sent 0.5 ETH to 0x3333...3333"},
      {true, true, "success|Transfer Complete|Sent " + dots + " to 0x3333...3333"},
      {false, false,
       "info|Transfer Submitted|Your transfer of 0.5 ETH was submitted and is pending. You will "
       "be told when the chain confirms it."},
      {true, false,
       "info|Transfer Submitted|Your transfer of " + dots +
           " was submitted and is pending. You will be told when the chain confirms it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    if (!c.included) includeNothing(h.node);
    h.startWithWallet();
    h.setField("hideAmounts", c.hide);
    sendHalf(h);
    EXPECT_EQ(h.lastToast(), c.toast);
  }
}

TEST(transfer_tracking, a_locked_wallet_follows_its_pending_records_and_tells_no_amount) {
  // Locked by hand, or started locked: the address and the records are public, so the chain's
  // outcome is stored; the page gets nothing of it until the unlock.
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "started locked" : "locked by hand");
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    includeNothing(h.node);
    h.storeSavedWallet();
    storePending(h, clock.now());
    h.startWithWallet();
    h.action("typePassword", {{"password", kTestPassword}, {"repeat", kTestPassword}});
    h.action("protectWallet");
    h.settle();
    ASSERT_EQ(h.model()["transactions"][0]["status"], "pending");
    if (restarted) {
      h.start();
      h.settle();
    } else {
      h.action("lockNow");
    }
    Notes notes;
    h.controller->setNotifier(&notes);
    h.controller->setWindowState(true, false);
    ASSERT_TRUE(h.model()["locked"]);
    const auto toasts = h.toasts();

    h.node["eth_getLogs"] = includesEveryOperation(true);
    look(h, clock);
    EXPECT_EQ(storedRecord(h)["status"], "confirmed");
    EXPECT_EQ(storedRecord(h)["transactionHash"], kIncludedTxHash);
    EXPECT_TRUE(h.model()["transactions"].empty()) << "the history stays behind the lock";
    for (const auto& toast : h.toasts())  // older ones may have gone meanwhile
      EXPECT_NE(std::find(toasts.begin(), toasts.end(), toast), toasts.end()) << toast;
    ASSERT_EQ(notes.shown.size(), 1u);
    EXPECT_EQ(notes.shown[0].title, "A transfer was confirmed. Unlock the wallet to see it.");
    EXPECT_EQ(notes.shown[0].body, "");

    h.unlock();
    ASSERT_EQ(h.model()["transactions"].size(), 1u);
    EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
    look(h, clock);
    EXPECT_EQ(notes.shown.size(), 1u) << "settled once, never told again";
  }
}

TEST(transfer_tracking, a_refusal_is_told_and_the_record_watched_until_the_chain_settles_it) {
  // The bundler's refusal is believed for the toast, but the operation may have gone out all
  // the same (a service that lied, an answer replaced on the way).
  for (bool includedAfterAll : {true, false}) {
    SCOPED_TRACE(includedAfterAll);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    auto sequence = std::make_shared<std::uint64_t>(7);
    chainNonceIs(h, sequence);
    h.service["POST /v1/bundler/userop"] = [](const RecordedRequest&) {
      return Reply{.status = 400,
                   .body = R"({"error":{"code":-32500,"message":"AA21 didn't pay prefund"}})"};
    };
    includeNothing(h.node);
    Notes notes;
    h.startWithWallet();
    h.controller->setNotifier(&notes);
    h.controller->setWindowState(true, false);
    sendHalf(h);
    EXPECT_EQ(h.lastToast().rfind("error|Transfer Failed|Not sent: ", 0), 0u) << h.lastToast();
    EXPECT_EQ(h.model()["transactions"][0]["status"], "failed");
    EXPECT_EQ(held(h), 1u);  // the nonce stays reserved
    look(h, clock);
    EXPECT_EQ(h.model()["transactions"][0]["status"], "failed");
    EXPECT_EQ(held(h), 1u);
    const int looks = h.nodeCalls("eth_getLogs");
    EXPECT_GT(looks, 0);
    // The chain settles it: it appears after all, or its nonce goes to another operation.
    if (includedAfterAll)
      h.node["eth_getLogs"] = includesEveryOperation(true);
    else
      *sequence = 8;
    notes.shown.clear();
    look(h, clock);
    auto record = storedRecord(h);
    EXPECT_EQ(held(h), 0u);
    EXPECT_EQ(record["settled"], includedAfterAll ? json() : json(true));
    if (includedAfterAll) {
      EXPECT_EQ(record["status"], "confirmed");
      EXPECT_FALSE(record.contains("reason"));
      EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 0.5 ETH to 0x3333...3333");
      ASSERT_EQ(notes.shown.size(), 1u);
      EXPECT_EQ(notes.shown[0].title, "Sent 0.5 ETH");
    } else {
      EXPECT_EQ(record["status"], "failed");  // as the user was told
      EXPECT_TRUE(notes.shown.empty());
      const int settled = h.nodeCalls("eth_getLogs");
      look(h, clock);
      EXPECT_EQ(h.nodeCalls("eth_getLogs"), settled);  // settled: never looked at again
    }
    EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 1);  // a refusal is not sent again
  }
}

TEST(transfer_tracking, an_unreadable_answer_is_unknown_and_the_identical_operation_sent_again) {
  struct Case {
    const char* name;
    Reply answer;
  } cases[] = {
      {"a 200 cut in half", {.status = 200, .body = R"({"userOpHash":"0x12)"}},
      {"a 200 of random bytes", {.status = 200, .body = "\x8f\x01\xfe garbage \x7f"}},
      {"a 200 of another shape", {.status = 200, .body = R"({"ok":true})"}},
      {"a 400 page", {.status = 400, .body = "<html>400 Bad Request</html>"}},
      {"a 500 without the marker", {.status = 500, .body = "internal failure"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    auto sequence = std::make_shared<std::uint64_t>(7);
    chainNonceIs(h, sequence);
    std::vector<std::string> bodies;
    h.service["POST /v1/bundler/userop"] = [&](const RecordedRequest& r) {
      bodies.push_back(r.body);
      return c.answer;
    };
    includeNothing(h.node);
    h.startWithWallet();
    sendHalf(h);
    EXPECT_EQ(h.lastToast().substr(0, 23), "info|Transfer Submitted");
    EXPECT_EQ(h.model()["transactions"][0]["status"], "pending");
    EXPECT_EQ(held(h), 1u);
    look(h, clock, state::policy::kResubmitEvery + kOneLook);
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies.back(), bodies.front());  // identical: the same hash, never a second payment
    // Also after a restart: the signed operation is kept with the record.
    h.controller.reset();
    h.start();
    h.settle();
    const std::size_t before = bodies.size();
    look(h, clock, state::policy::kResubmitEvery + kOneLook);
    ASSERT_GT(bodies.size(), before);
    EXPECT_EQ(bodies.back(), bodies.front());
    // The chain includes it: one record, confirmed, its nonce free.
    h.node["eth_getLogs"] = includesEveryOperation(true);
    look(h, clock);
    auto m = h.model();
    ASSERT_EQ(m["transactions"].size(), 1u);
    EXPECT_EQ(m["transactions"][0]["status"], "confirmed");
    EXPECT_EQ(held(h), 0u);
  }
}

TEST(transfer_tracking, dropped_only_when_the_chain_used_the_nonce_never_by_time) {
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  auto sequence = std::make_shared<std::uint64_t>(7);
  chainNonceIs(h, sequence);
  // Held by the bundler: accepted, and not included for a long time.
  includeNothing(h.node);
  h.startWithWallet();
  sendHalf(h);
  look(h, clock, state::policy::kNotSeenAfter + std::chrono::minutes(60));
  look(h, clock);  // a look that begins after the whole wait, however the last one went
  auto m = h.model();
  EXPECT_EQ(m["transactions"][0]["status"], "pending");
  EXPECT_GE(m["transactions"][0]["notSeenMinutes"].get<int>(), 60);
  EXPECT_EQ(held(h), 1u);
  // Another operation took the nonce: certain, and said so.
  *sequence = 8;
  look(h, clock);
  m = h.model();
  EXPECT_EQ(m["transactions"][0]["status"], "failed");
  EXPECT_EQ(m["transactions"][0]["reason"],
            "The network did not include this transfer and its nonce was used by another "
            "operation; nothing was sent.");
  EXPECT_FALSE(m["transactions"][0].contains("notSeenMinutes"));
  EXPECT_EQ(h.lastToast().substr(0, 21), "error|Transfer Failed");
  EXPECT_EQ(held(h), 0u);
}

TEST(transfer_tracking, a_confirmed_transfer_whose_block_went_is_pending_again) {
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  h.startWithWallet();
  sendHalf(h);
  ASSERT_EQ(h.model()["transactions"][0]["status"], "confirmed");
  EXPECT_EQ(storedRecord(h)["block"], "0x10");
  EXPECT_EQ(held(h), 0u);
  h.store->set(state::logScanKey(kWalletAddress), "17");
  // The chain replaced block 16 (a revert, a reorganisation): the transfer is not on it.
  h.node["eth_getBlockByNumber"] = answers({{"timestamp", "0x6553f100"}, {"hash", kHash}});
  includeNothing(h.node);
  look(h, clock);
  auto record = storedRecord(h);
  EXPECT_EQ(record["status"], "pending");
  EXPECT_FALSE(record.contains("block"));
  EXPECT_EQ(h.lastToast().substr(0, 27), "info|Transfer Pending Again");
  EXPECT_EQ(held(h), 1u);  // its nonce is held again
  EXPECT_LE(std::stoull(*h.store->get(state::logScanKey(kWalletAddress))), 14u);
  // Included again: confirmed; then deep enough to be settled for good.
  h.node["eth_getBlockByNumber"] =
      answers({{"timestamp", "0x6553f100"}, {"hash", kIncludedBlockHash}});
  h.node["eth_getLogs"] = includesEveryOperation(true);
  look(h, clock);
  EXPECT_EQ(storedRecord(h)["status"], "confirmed");
  h.node["eth_blockNumber"] = answers("0x100");
  look(h, clock);
  EXPECT_EQ(storedRecord(h)["settled"], true);
  EXPECT_EQ(storedRecord(h)["status"], "confirmed");
}

TEST(transfer_tracking, the_identical_operation_sent_twice_is_one_record) {
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  std::set<std::string> bodies;
  h.service["POST /v1/bundler/userop"] = [&](const RecordedRequest& r) {
    bodies.insert(json::parse(r.body)["userOp"].dump());
    return Reply{.status = 500, .body = "internal failure"};
  };
  includeNothing(h.node);
  h.startWithWallet();
  sendHalf(h);
  // The same transfer again on the same nonce (its hold gone): the same operation, one record.
  h.store->remove(state::kPendingNoncesKey);
  sendHalf(h);
  auto m = h.model();
  ASSERT_EQ(m["transactions"].size(), 1u);
  EXPECT_GE(h.serviceCalls("POST", "/v1/bundler/userop"), 2);
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_EQ(m["transactions"][0]["status"], "pending");
}

TEST(transfer_tracking, four_pending_transfers_make_the_form_wait_and_nothing_is_signed) {
  ControllerHarness h;
  chainNonceIs(h, std::make_shared<std::uint64_t>(7));
  h.startWithWallet();
  for (unsigned key = 0; key < 4; ++key)
    state::rememberPendingNonce(
        *h.store, kWalletAddress,
        {.nonce = key == 0 ? wallet::Uint256(7) : wallet::Uint256(key) << 64,
         .userOpHash = kHash,
         .acceptedAt = 1});
  h.action("openSend");
  h.setField("selectedAsset", "ETH");
  h.setField("sendRecipient", kRecipient);
  h.setField("sendAmount", "0.5");
  for (const char* action : {"reviewTransfer", "confirmTransfer"}) {
    h.action(action);
    h.settle();
    EXPECT_EQ(h.lastToast(),
              "error|Transfers Pending|Four transfers are still pending. Wait until one of them "
              "is confirmed.");
  }
  EXPECT_EQ(h.serviceCalls("POST", std::string("/v1/wallets/") + kWalletAddress + "/cosign"), 0);
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 0);
  // Three: a free key is taken.
  state::forgetPendingNonce(*h.store, kWalletAddress, wallet::Uint256(2) << 64);
  h.action("confirmTransfer");
  h.settle();
  EXPECT_EQ(h.lastServiceBody("/v1/bundler/userop")["userOp"]["nonce"],
            wallet::toQuantity(wallet::Uint256(2) << 64));
}

}  // namespace
}  // namespace varkesto::testing
