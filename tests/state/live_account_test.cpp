// The live account: the history filled from the token's Transfer logs, the scan's resumption and
// ranges, the refresh while the window is shown, and the notifications while it is not focused.
#include <gtest/gtest.h>

#include <memory>

#include "state/log_scan.hpp"
#include "state/notifier.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/constants.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

struct FakeNotifier : state::Notifier {
  std::vector<state::DesktopNotification> shown;
  void notify(const state::DesktopNotification& n) override { shown.push_back(n); }
};

const std::string kSender = "0x5555555555555555555555555555555555555555";

std::string word(const std::string& address) {
  return "0x" + std::string(24, '0') + address.substr(2);
}

std::string hex(std::uint64_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(n));
  return buffer;
}

// A Transfer of `units` (6 decimals) to the wallet in `block`.
json transferLog(std::uint64_t block, std::uint64_t units, char hashDigit, int index = 0) {
  char value[65];
  std::snprintf(value, sizeof value, "%064llx", static_cast<unsigned long long>(units));
  return {{"address", std::string(wallet::kUsdgAddress)},
          {"topics", {chain::kTransferTopic, word(kSender), word(kWalletAddress)}},
          {"data", std::string("0x") + value},
          {"blockNumber", hex(block)},
          {"transactionHash", "0x" + std::string(64, hashDigit)},
          {"logIndex", hex(static_cast<std::uint64_t>(index))},
          {"removed", false}};
}

// A node whose chain is `head` blocks long holding `logs`; eth_getLogs answers the logs of the
// asked range and refuses ranges wider than `widest`. Every asked range is kept.
struct LogNode {
  std::uint64_t head = 0x10;
  std::vector<json> logs;
  std::uint64_t widest = 1'000'000;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;

  void install(ControllerHarness& h) {
    h.node["eth_blockNumber"] = [this](const json&) { return NodeAnswer{.result = hex(head)}; };
    h.node["eth_getLogs"] = [this](const json& params) {
      const auto& f = params[0];
      auto from = std::stoull(f["fromBlock"].get<std::string>(), nullptr, 16);
      auto to = std::stoull(f["toBlock"].get<std::string>(), nullptr, 16);
      asked.emplace_back(from, to);
      EXPECT_EQ(f["topics"][2], word(kWalletAddress));
      EXPECT_EQ(f["address"], std::string(wallet::kUsdgAddress));
      if (to - from + 1 > widest)
        return NodeAnswer{
            .error = json{{"code", -32005}, {"message", "query returned more than 10000 results"}}};
      json found = json::array();
      for (const auto& l : logs) {
        auto b = std::stoull(l["blockNumber"].get<std::string>(), nullptr, 16);
        if (b >= from && b <= to) found.push_back(l);
      }
      return NodeAnswer{.result = found};
    };
    h.node["eth_getBlockByNumber"] = [](const json& params) {
      // Block n was made at 1,700,000,000 + n seconds.
      auto n = std::stoull(params[0].get<std::string>(), nullptr, 16);
      return NodeAnswer{.result = {{"timestamp", hex(1'700'000'000 + n)}}};
    };
  }
};

TEST(live_account, first_scan_fills_the_history_from_block_zero_without_notifying) {
  ControllerHarness h;
  LogNode node;
  node.logs = {transferLog(3, 1'000'000'000, 'a'), transferLog(9, 2'500'000, 'b', 2)};
  node.install(h);
  FakeNotifier notes;
  h.storeSavedWallet();
  h.start();
  h.controller->setNotifier(&notes);
  h.controller->setWindowState(true, false);
  h.settle();
  auto list = h.model()["transactions"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0], json({{"id", "rx-0x" + std::string(64, 'b') + "-2"},
                           {"hash", "0x" + std::string(64, 'b')},
                           {"type", "receive"},
                           {"counterparty", kSender},
                           {"amount", "2.5"},
                           {"asset", "USDG"},
                           {"timestamp", 1'700'000'009'000LL},
                           {"status", "confirmed"}}));
  EXPECT_EQ(list[1]["amount"], "1000");
  EXPECT_EQ(node.asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0x10}}));
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "17");
  EXPECT_EQ(json::parse(*h.store->get(state::historyKey(kWalletAddress))), list);
  EXPECT_TRUE(notes.shown.empty());
}

TEST(live_account, a_restart_resumes_and_a_new_transfer_is_notified_while_away) {
  struct Case {
    bool focused;
    std::size_t notifications;
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focused);
    ControllerHarness h;
    LogNode node;
    node.head = 0x20;
    node.logs = {transferLog(3, 1'000'000, 'a'), transferLog(0x18, 7'000'000, 'c')};
    node.install(h);
    FakeNotifier notes;
    h.storeSavedWallet();
    h.store->set(state::logScanKey(kWalletAddress), "17");
    h.store->set(state::kAddressBookKey, R"([{"address":")" + kSender + R"(","name":"Payroll"}])");
    h.start();
    h.controller->setNotifier(&notes);
    h.controller->setWindowState(true, c.focused);
    h.settle();
    EXPECT_EQ(node.asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{17, 0x20}}));
    auto list = h.model()["transactions"];
    ASSERT_EQ(list.size(), 1u) << "block 3 was scanned before the restart";
    EXPECT_EQ(list[0]["amount"], "7");
    ASSERT_EQ(notes.shown.size(), c.notifications);
    if (c.notifications) {
      EXPECT_EQ(notes.shown[0], (state::DesktopNotification{"Received 7 USDG", "From Payroll",
                                                            list[0]["id"].get<std::string>()}));
    }
    h.controller->showTransaction(list[0]["id"]);
    EXPECT_EQ(h.model()["highlightedTransaction"], list[0]["id"]);
  }
}

TEST(live_account, ranges_are_bounded_and_halved_when_the_node_refuses) {
  ControllerHarness h;
  LogNode node;
  node.head = 25'000;
  node.widest = 4'000;
  node.logs = {transferLog(12'345, 1'000'000, 'a'), transferLog(24'999, 1'000'000, 'b')};
  node.install(h);
  h.startWithWallet();
  EXPECT_EQ(h.model()["transactions"].size(), 2u);
  std::uint64_t covered = 0;
  for (auto [from, to] : node.asked) {
    EXPECT_LE(to - from + 1, state::kLogRange);
    if (to - from + 1 <= node.widest) {
      EXPECT_EQ(from, covered) << "every block once, in order";
      covered = to + 1;
    }
  }
  EXPECT_EQ(covered, 25'001u);
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "25001");
}

TEST(live_account, a_refused_history_write_keeps_the_range_for_the_next_scan) {
  ControllerHarness h;
  LogNode node;
  node.logs = {transferLog(5, 1'000'000, 'a')};
  node.install(h);
  h.storeSavedWallet();
  h.store->setFaultHook([](state::LocalStore::Operation op, std::string_view key) {
    return op == state::LocalStore::Operation::Set && key.starts_with("varkesto_transactions_");
  });
  ::testing::internal::CaptureStderr();
  h.start();
  h.settle();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Live refresh failed"),
            std::string::npos);
  EXPECT_FALSE(h.store->get(state::logScanKey(kWalletAddress)).has_value());
  EXPECT_TRUE(h.model()["transactions"].empty());
  // Once the store takes it, the same log is found again, once.
  h.store->setFaultHook({});
  h.controller->setWindowState(false, false);
  h.controller->setWindowState(true, true);
  h.settle();
  EXPECT_EQ(h.model()["transactions"].size(), 1u);
  h.controller->setWindowState(false, false);
  h.controller->setWindowState(true, true);
  h.settle();
  EXPECT_EQ(h.model()["transactions"].size(), 1u);
}

TEST(live_account, refreshes_by_itself_while_shown_and_at_once_when_shown_again) {
  ControllerHarness h;
  LogNode node;
  node.install(h);
  h.storeSavedWallet();
  auto settings = h.fakeSettings();
  settings.liveRefreshEvery = milliseconds(100);
  h.start(settings);
  h.settle();
  int balances = h.nodeCalls("eth_getBalance");
  // No new block: the node is asked for its head and nothing else.
  h.runFor(milliseconds(350));
  h.settle();
  EXPECT_EQ(h.nodeCalls("eth_getBalance"), balances);
  EXPECT_GE(h.nodeCalls("eth_blockNumber"), 3);
  // A new block with a transfer: balances and the transfer without a Sync.
  h.node["eth_getBalance"] = answers("0x29a2241af62c0000");  // 3 ETH
  node.head = 0x11;
  node.logs = {transferLog(0x11, 5'000'000, 'e')};
  h.runFor(milliseconds(250));
  h.settle();
  EXPECT_EQ(h.model()["ethBalance"], "3.0000");
  EXPECT_EQ(h.model()["transactions"].size(), 1u);
  // Hidden: nothing at all; shown again: the balances at once, though no block came.
  h.controller->setWindowState(false, false);
  h.settle();
  int heads = h.nodeCalls("eth_blockNumber");
  balances = h.nodeCalls("eth_getBalance");
  h.runFor(milliseconds(350));
  EXPECT_EQ(h.nodeCalls("eth_blockNumber"), heads);
  h.controller->setWindowState(true, true);
  h.settle();
  EXPECT_EQ(h.nodeCalls("eth_getBalance"), balances + 1);
}

TEST(live_account, sent_and_failed_transfers_are_notified_while_away) {
  // Told when the chain settles the transfer, never when the service merely accepted it.
  struct Case {
    const char* name;
    bool bundlerRefuses;
    std::optional<bool> included;  // how the chain includes the operation; nullopt: not yet
    std::optional<state::DesktopNotification> expected;  // its id is the record's
  } cases[] = {
      {"confirmed", false, true, state::DesktopNotification{"Sent 2 USDG", "To 0x3333...3333", ""}},
      {"failed on chain", false, false,
       state::DesktopNotification{"Transfer Failed",
                                  "The transfer failed on chain; nothing was sent.", ""}},
      {"refused", true, std::nullopt, state::DesktopNotification{"Transfer Failed", "", ""}},
      {"still pending", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;  // the Send dialog's wait on the chain passes at once
    ControllerHarness h;
    h.clock = &clock;
    if (c.bundlerRefuses)
      h.service["POST /v1/bundler/userop"] = [](const RecordedRequest&) {
        return Reply{.status = 400, .body = "internal failure"};
      };
    if (c.included)
      h.node["eth_getLogs"] = includesEveryOperation(*c.included);
    else
      includeNothing(h.node);
    FakeNotifier notes;
    h.startWithWallet();
    h.controller->setNotifier(&notes);
    h.controller->setWindowState(true, false);
    h.action("openSend");
    h.setField("sendRecipient", kRecipient);
    h.setField("sendAmount", "2");
    ::testing::internal::CaptureStderr();
    h.action("confirmTransfer");
    h.settle();
    ::testing::internal::GetCapturedStderr();
    if (!c.expected) {
      EXPECT_TRUE(notes.shown.empty()) << notes.shown[0].title;
      EXPECT_EQ(h.model()["transactions"][0]["status"], "pending");
      continue;
    }
    ASSERT_EQ(notes.shown.size(), 1u) << h.lastToast();
    EXPECT_EQ(notes.shown[0].title, c.expected->title);
    EXPECT_EQ(notes.shown[0].transactionId, h.model()["transactions"][0]["id"]);
    if (!c.expected->body.empty()) {
      EXPECT_EQ(notes.shown[0].body, c.expected->body);
    }
  }
}

TEST(log_scan, ranges_and_merging) {
  using R = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(state::nextLogRange(0, 0, 10), R({0, 0}));
  EXPECT_EQ(state::nextLogRange(0, 25, 10), R({0, 9}));
  EXPECT_EQ(state::nextLogRange(20, 25, 10), R({20, 25}));
  EXPECT_EQ(state::nextLogRange(26, 25, 10), std::nullopt);
  EXPECT_EQ(state::nextLogRange(0, 25, 0), std::nullopt);
  EXPECT_EQ(state::nextLogRange(UINT64_MAX - 1, UINT64_MAX, 10), R({UINT64_MAX - 1, UINT64_MAX}));
  state::TransactionRecord sent;
  sent.id = "tx-5";
  sent.timestamp = 5;
  state::TransactionRecord a, b;
  a.id = "rx-a";
  a.timestamp = 7;
  b.id = "rx-b";
  b.timestamp = 3;
  std::size_t added = 0;
  auto list = state::withReceives({sent}, {b, a, a}, &added);
  EXPECT_EQ(added, 2u);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "rx-a");
  EXPECT_EQ(list[1].id, "tx-5");
  EXPECT_EQ(list[2].id, "rx-b");
  state::withReceives(list, {a}, &added);
  EXPECT_EQ(added, 0u);
}

}  // namespace
}  // namespace varkesto::testing
