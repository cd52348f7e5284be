#include <gtest/gtest.h>

#include <glib.h>

#include "state/policy.hpp"
#include "state/transaction_record.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"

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
  h.store->set(state::historyKey(kWalletAddress), list.dump());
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
  struct Case {
    const char* name;
    std::int64_t recordedAt;
    NodeMethod logs, receipt;
    const char *status, *reason, *toast;
  } cases[] = {
      {"included", fresh, includesEveryOperation(true), answers(nullptr), "confirmed", nullptr,
       "success|Transfer Complete|Sent 1 ETH to 0x3333...3333"},
      {"failed with a reason", fresh, includesEveryOperation(false, errorString("no ETH left")),
       answers(nullptr), "failed", "The transfer failed on chain: no ETH left",
       "error|Transfer Failed|The transfer failed on chain: no ETH left"},
      {"failed without a reason", fresh, includesEveryOperation(false), answers(nullptr), "failed",
       "The transfer failed on chain; nothing was sent.",
       "error|Transfer Failed|The transfer failed on chain; nothing was sent."},
      {"direct transaction reverted", fresh, answers(json::array()), answers({{"status", "0x0"}}),
       "failed", "The transfer failed on chain; nothing was sent.",
       "error|Transfer Failed|The transfer failed on chain; nothing was sent."},
      {"direct transaction mined", fresh, answers(json::array()), answers({{"status", "0x1"}}),
       "confirmed", nullptr, "success|Transfer Complete|Sent 1 ETH to 0x3333...3333"},
      {"not yet included", fresh, answers(json::array()), answers(nullptr), "pending", nullptr,
       nullptr},
      // No time makes it dropped: only the chain using its nonce would.
      {"never included", old, answers(json::array()), answers(nullptr), "pending", nullptr,
       nullptr},
      {"node down", old, fails("header not found"), answers(nullptr), "pending", nullptr, nullptr},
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
    EXPECT_EQ(m["transactions"][0].value("reason", json()), c.reason ? json(c.reason) : json());
    EXPECT_EQ(h.lastToast(), c.toast ? c.toast : "");
    auto stored = json::parse(*h.store->get(state::historyKey(kWalletAddress)));
    ASSERT_EQ(stored.size(), 2u);  // the unknown entry is kept
    EXPECT_EQ(stored[0]["status"], c.status);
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
    h.store->set(state::historyKey(kWalletAddress), json::array({record}).dump());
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
  h.store->set(state::historyKey(kWalletAddress), list.dump());
  h.startWithWallet();
  clock.advance(kOneLook);
  h.settle();
  EXPECT_EQ(h.nodeCalls("eth_getTransactionReceipt"), 0);
  EXPECT_EQ(h.model()["transactions"][0]["status"], "pending");
  EXPECT_EQ(h.lastToast(), "");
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
  auto stored = json::parse(h.store->get(state::historyKey(kWalletAddress)).value_or("[]"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["status"], "confirmed");
  h.start();  // the harness ends with a controller
}

}  // namespace
}  // namespace varkesto::testing
