// The live account: the history filled from the token's Transfer logs, the scan's resumption and
// ranges, the refresh while the window is shown, and the notifications while it is not focused.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "state/creation_block.hpp"
#include "state/history_list.hpp"
#include "state/log_scan.hpp"
#include "state/notifier.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/constants.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Keeps each notification instead of showing it, so the tests can check how many came and what
// they said. The controller is given a plain pointer to it.
struct FakeNotifier : state::Notifier {
  std::vector<state::DesktopNotification> shown;
  void notify(const state::DesktopNotification& n) override { shown.push_back(n); }
};

const std::string kSender = "0x5555555555555555555555555555555555555555";

// Log topics are 32-byte words, so a 20-byte address is padded on the left: 24 zeros and 40 hex
// digits make 64. The address must begin with "0x", which substr(2) takes off.
std::string word(const std::string& address) {
  return "0x" + std::string(24, '0') + address.substr(2);
}

// Writes numbers as JSON-RPC quantities, without leading zeros, so 16 becomes "0x10". Block
// numbers, log indexes and timestamps go through here, while amounts need the full 64 digits.
std::string hex(std::uint64_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(n));
  return buffer;
}

// A Transfer of `units` (6 decimals) to the wallet in `block`.
json transferLog(std::uint64_t block, std::uint64_t units, char hashDigit, int index = 0) {
  // 64 hex digits and the terminating zero. 2'500'000 units, which is 2.5 USDG, end in 2625a0.
  char value[65];
  std::snprintf(value, sizeof value, "%064llx", static_cast<unsigned long long>(units));
  // The topics are the event's signature, the sender and the receiver, in that order, so a filter
  // for incoming transfers looks at topics[2]. The transaction hash is one digit repeated 64
  // times: logs made with the same digit share a transaction and differ only by their index.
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
// A lying node reports `reportedHead` instead, and answers blocks past the chain when
// `fabricates`.
struct LogNode {
  std::uint64_t head = 0x10;
  std::vector<json> logs;
  std::uint64_t widest = 1'000'000;
  // Recorded before the width check, so refused ranges are in the list as well. Tests that measure
  // coverage have to leave them out.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  std::optional<std::uint64_t> reportedHead;
  bool fabricates = false;

  // The handlers keep a pointer to this object and read its fields at each request. A test can
  // therefore change head, logs or widest after installing and the next request sees it, but the
  // object has to live as long as requests can come.
  void install(ControllerHarness& h) {
    h.node["eth_blockNumber"] = [this](const json&) {
      return NodeAnswer{.result = hex(reportedHead.value_or(head))};
    };
    h.node["eth_getLogs"] = [this](const json& params) {
      const auto& f = params[0];
      auto from = std::stoull(f["fromBlock"].get<std::string>(), nullptr, 16);
      auto to = std::stoull(f["toBlock"].get<std::string>(), nullptr, 16);
      asked.emplace_back(from, to);
      // Checked inside the handler, so in each test that uses it a request for another token or
      // another receiver fails.
      EXPECT_EQ(f["topics"][2], word(kWalletAddress));
      EXPECT_EQ(f["address"], std::string(wallet::kUsdgAddress));
      // Both ends belong to the range: blocks 0 to 3999 are 4000 blocks. The error names too many
      // results, and the scan has to take it as a reason to ask for less.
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
    h.node["eth_getBlockByNumber"] = [this](const json& params) {
      // Block n was made at 1,700,000,000 + n seconds.
      auto n = std::stoull(params[0].get<std::string>(), nullptr, 16);
      // A block past the real chain is answered with null, whatever head was reported. This is how
      // a false head can be noticed, unless the node makes up the block as well.
      if (n > head && !fabricates) return NodeAnswer{.result = nullptr};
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
  // Shown but not focused, the state in which a new transfer would be notified. The silence at the
  // end therefore comes from this being the first scan and not from the window.
  h.controller->setWindowState(true, false);
  h.settle();
  auto list = h.model()["transactions"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // The newest row comes first. The id joins "rx-", the hash and the log index, which keeps two
  // transfers of one transaction apart. The time is the block's, in milliseconds: 1,700,000,000 +
  // 9 seconds.
  EXPECT_EQ(list[0], json({{"id", "rx-0x" + std::string(64, 'b') + "-2"},
                           {"hash", "0x" + std::string(64, 'b')},
                           {"type", "receive"},
                           {"counterparty", kSender},
                           {"amount", "2.5"},
                           {"asset", "USDG"},
                           {"timestamp", 1'700'000'009'000LL},
                           {"block", "0x9"},
                           {"status", "confirmed"}}));
  EXPECT_EQ(list[1]["amount"], "1000");
  EXPECT_EQ(node.asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0x10}}));
  // The progress names the next block to scan, so a scan through block 16 stores 17.
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "17");
  EXPECT_EQ(json::parse(state::storedHistoryText(*h.store, kWalletAddress)), list);
  EXPECT_TRUE(notes.shown.empty());
}

// The stored progress says that blocks up to 16 are done, so the scan asks for 17 to 32 only. The
// transfer in block 3 stays unread and the one in block 0x18, which is 24, is new. It is notified
// only if the window is without focus, but it enters the history either way.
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
    // Gives the sender a name, so the notification reads "From Payroll" instead of an address.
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
    // Takes the same id that the notification carries, so a notification can lead to its row in
    // the history.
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
    // A wider range was refused and brought no logs, so it does not count as covered. Each
    // answered range has to begin where the one before it ended, which rules out gaps as well as
    // blocks read twice.
    if (to - from + 1 <= node.widest) {
      EXPECT_EQ(from, covered) << "every block once, in order";
      covered = to + 1;
    }
  }
  // Blocks 0 to 25,000 are 25,001 blocks, and the stored progress is the same number, since it
  // names the next one.
  EXPECT_EQ(covered, 25'001u);
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "25001");
}

TEST(live_account, a_scan_of_many_ranges_stores_once_and_reads_each_block_once) {
  ControllerHarness h;
  LogNode node;
  node.head = 25'000;
  node.logs = {transferLog(5, 1'000'000, 'a'), transferLog(12'345, 1'000'000, 'b'),
               transferLog(12'345, 2'000'000, 'b', 1), transferLog(24'999, 1'000'000, 'c')};
  node.install(h);
  h.storeSavedWallet();
  (void)state::readHistory(*h.store, kWalletAddress);  // moved to rows before the count
  const std::string key = state::historyKey(kWalletAddress);
  int historyWrites = 0;
  // Used as a counter here: it returns false for each operation, so nothing is refused and only
  // the writes of the history key are noted.
  h.store->setFaultHook([&](state::LocalStore::Operation op, std::string_view k) {
    if (op == state::LocalStore::Operation::Set && k == key) ++historyWrites;
    return false;
  });
  h.start();
  h.settle();
  EXPECT_EQ(h.model()["transactions"].size(), 4u);
  // Makes sure the scan really took several ranges. With a single range, one write would prove
  // nothing.
  EXPECT_GE(node.asked.size(), 3u);
  EXPECT_EQ(historyWrites, 1);
  std::map<std::string, int> blockReads;
  for (const auto& r : h.nodeServer.requests()) {
    auto body = json::parse(r.body);
    if (body["method"] == "eth_getBlockByNumber") ++blockReads[body["params"][0]];
  }
  // Block 12,345 holds two transfers but its timestamp is asked for once. Only the blocks with
  // transfers are counted here, so reads of other blocks do not matter.
  for (std::uint64_t block : {5, 12'345, 24'999}) EXPECT_EQ(blockReads[hex(block)], 1) << block;
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "25001");
}

TEST(live_account, a_refused_history_write_keeps_the_range_for_the_next_scan) {
  ControllerHarness h;
  LogNode node;
  node.logs = {transferLog(5, 1'000'000, 'a')};
  node.install(h);
  h.storeSavedWallet();
  // Only writes of the history are refused, so the progress could still be stored. It must not be:
  // a progress past block 5 without the row would lose that transfer for good.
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
  // Hiding and showing the window starts a refresh at once. The scan begins from the unmoved
  // progress and finds block 5 again.
  h.controller->setWindowState(false, false);
  h.controller->setWindowState(true, true);
  h.settle();
  EXPECT_EQ(h.model()["transactions"].size(), 1u);
  // A second round with the row now stored. The count has to stay at 1, so taking up the range
  // again adds no duplicate.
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
  // Short enough to run several live refreshes within the test, which then waits in real time with
  // runFor.
  settings.liveRefreshEvery = milliseconds(100);
  h.start(settings);
  h.settle();
  // A baseline taken once the start has finished, so the comparisons below see only what the live
  // refresh asks for.
  int balances = h.nodeCalls("eth_getBalance");
  // No new block: the node is asked for its head and nothing else.
  h.runFor(milliseconds(350));
  h.settle();
  EXPECT_EQ(h.nodeCalls("eth_getBalance"), balances);
  EXPECT_GE(h.nodeCalls("eth_blockNumber"), 3);
  // A new block with a transfer: balances and the transfer without a Sync.
  h.node["eth_getBalance"] = answers("0x29a2241af62c0000");  // 3 ETH
  // Moving the head is what makes the next refresh read more than the block number. The new
  // balance is set before this, so the refresh that sees block 0x11 also finds 3 ETH.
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
  // Exactly one more read. Showing the window asks for the balances once, even though the head has
  // not moved since the last refresh.
  EXPECT_EQ(h.nodeCalls("eth_getBalance"), balances + 1);
}

// Hides the window and shows it again: one refresh, whatever block the node reports.
void refreshAgain(ControllerHarness& h) {
  // Hidden first, because it is the change from hidden to shown that starts the refresh. It comes
  // back without focus, so new transfers are still notified.
  h.controller->setWindowState(false, false);
  h.controller->setWindowState(true, false);
  h.settle();
}

// If a false head became the progress, all real blocks below it would be skipped and their
// transfers lost. Each row ends with an honest node and a transfer in block 33, which has to be
// found and notified once, with the progress at 34.
TEST(live_account, a_far_head_never_moves_the_progress_past_the_chain) {
  struct Case {
    const char* name;
    bool fabricates;           // the liar also answers the far block
    const char* storedBefore;  // e.g. a progress a lie moved before a restart
  } cases[] = {
      {"a head the node does not show", false, "17"},
      {"a far block made up too", true, "17"},
      {"a restart after the lie with an honest node", false, "1000018"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    LogNode node;
    node.head = 0x20;
    // Far beyond the real head of 32. The progress it would lead to is 1000018, the value the
    // third row already starts with.
    node.reportedHead = 1'000'017;
    node.fabricates = c.fabricates;
    node.install(h);
    FakeNotifier notes;
    h.storeSavedWallet();
    h.store->set(state::logScanKey(kWalletAddress), c.storedBefore);
    ::testing::internal::CaptureStderr();
    h.start();
    h.controller->setNotifier(&notes);
    h.controller->setWindowState(true, false);
    h.settle();
    std::string said = ::testing::internal::GetCapturedStderr();
    // Only in this row can the false head be noticed at once, as the node does not show the block
    // it reports. The scan then asks for no logs and leaves the progress alone.
    if (!c.fabricates && std::string(c.storedBefore) == "17") {
      EXPECT_NE(said.find("The node reports block 1000017 as its newest but does not show it."),
                std::string::npos)
          << said;
      EXPECT_TRUE(node.asked.empty());
      EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "17");
    }
    // The honest node again, and a real transfer in its next block.
    node.reportedHead.reset();
    node.fabricates = false;
    // One refresh with the true head of 32 and no new transfer, so that the progress comes back to
    // the real chain before block 33 appears.
    refreshAgain(h);
    node.head = 0x21;
    node.logs = {transferLog(0x21, 4'000'000, 'f')};
    refreshAgain(h);
    auto list = h.model()["transactions"];
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["amount"], "4");
    EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "34");
    ASSERT_EQ(notes.shown.size(), 1u);
    EXPECT_EQ(notes.shown[0].title, "Received 4 USDG");
  }
}

// A chain that replaces its last blocks can hold new transfers at heights already scanned. When
// the head falls below the progress, the scan goes back kRescanDepth blocks from the new head, so
// the transfer in block 23 is found although the progress stood at 33.
TEST(live_account, a_head_that_goes_back_scans_its_last_blocks_again) {
  ControllerHarness h;
  LogNode node;
  node.head = 0x20;
  node.install(h);
  FakeNotifier notes;
  h.storeSavedWallet();
  h.store->set(state::logScanKey(kWalletAddress), "17");
  h.start();
  h.controller->setNotifier(&notes);
  h.controller->setWindowState(true, false);
  h.settle();
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "33");
  // The chain goes back to block 0x18 and holds a new transfer at 0x17, a height scanned before.
  node.head = 0x18;
  node.logs = {transferLog(0x17, 3'000'000, 'd')};
  refreshAgain(h);
  auto list = h.model()["transactions"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["amount"], "3");
  EXPECT_EQ(node.asked.back(),
            (std::pair<std::uint64_t, std::uint64_t>{0x18 - state::kRescanDepth, 0x18}));
  // The progress follows the head down: 24 + 1 = 25.
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "25");
  ASSERT_EQ(notes.shown.size(), 1u);
  EXPECT_EQ(notes.shown[0].title, "Received 3 USDG");
}

TEST(live_account, logs_the_filter_did_not_ask_for_become_no_rows) {
  ControllerHarness h;
  LogNode node;
  json other = transferLog(5, 1'000'000, 'a');
  other["address"] = "0x1111111111111111111111111111111111111111";
  json elsewhere = transferLog(6, 1'000'000, 'b');
  elsewhere["topics"][2] = word(kSender);
  json outside = transferLog(0x30, 1'000'000, 'c');  // past the head asked
  // Three logs each break one condition: another token's address, another receiver, and block 48
  // with the head at 16. The fourth is valid and must be the only row.
  node.logs = {other, elsewhere, outside, transferLog(7, 1'000'000, 'e')};
  // The node answers every log it holds, whatever was asked.
  node.install(h);
  // Replaces the handler that install just set, so neither range nor filter is applied. The head
  // and the block times still come from the node above.
  h.node["eth_getLogs"] = [&node](const json&) { return NodeAnswer{.result = node.logs}; };
  ::testing::internal::CaptureStderr();
  h.startWithWallet();
  std::string said = ::testing::internal::GetCapturedStderr();
  auto list = h.model()["transactions"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["hash"], "0x" + std::string(64, 'e'));
  EXPECT_NE(said.find("Ignored 3 of 4 logs that do not match the filter asked"), std::string::npos)
      << said;
}

TEST(live_account, sent_and_failed_transfers_are_notified_while_away) {
  // Told when the chain settles the transfer, never when the service merely accepted it.
  struct Case {
    const char* name;
    bool bundlerRefuses;
    std::optional<bool> included;  // how the chain includes the operation; nullopt: not yet
    // An empty body means that only the title is checked, and the id is compared with the newest
    // record. Without a value, no notification may come at all.
    std::optional<state::DesktopNotification> expected;  // its id is the record's
  } cases[] = {
      {"confirmed", false, true, state::DesktopNotification{"Sent 2 USDG", "To 0x3333...3333", ""}},
      {"failed on chain", false, false,
       state::DesktopNotification{"Transfer Failed",
                                  "The transfer failed on chain; the amount was not sent, but "
                                  "the network charged 0.000123 ETH in fees.",
                                  ""}},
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
        return Reply{.status = 400, .body = R"({"error":"internal failure"})"};
      };
    // Where the outcome is known, the chain includes the operation as succeeded or failed.
    // Otherwise it includes nothing, and that covers the refused row too, whose failure comes from
    // the service.
    if (c.included)
      h.node["eth_getLogs"] = includesEveryOperation(*c.included);
    else
      includeNothing(h.node);
    FakeNotifier notes;
    h.startWithWallet();
    h.controller->setNotifier(&notes);
    h.controller->setWindowState(true, false);
    // The Send dialog is opened before its fields are set, and confirmTransfer uses what they hold
    // at that moment.
    h.action("openSend");
    h.setField("sendRecipient", kRecipient);
    h.setField("sendAmount", "2");
    ::testing::internal::CaptureStderr();
    h.action("confirmTransfer");
    h.settle();
    ::testing::internal::GetCapturedStderr();
    if (!c.expected) {
      // The text after << is evaluated only if the expectation fails, so shown[0] is not read from
      // an empty list.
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

TEST(live_account, notifications_keep_hidden_amounts_hidden_table) {
  // The desktop shows notifications where others may look: hidden amounts stay hidden there.
  struct Case {
    bool hide;
    const char* title;
  } cases[] = {{false, "Sent 2 USDG"}, {true, "Sent \u2022\u2022\u2022\u2022"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    h.node["eth_getLogs"] = includesEveryOperation(true);
    FakeNotifier notes;
    h.startWithWallet();
    h.controller->setNotifier(&notes);
    h.controller->setWindowState(true, false);
    // Set before the transfer, because the notification is made while the transfer settles. Hiding
    // replaces both number and asset with four dots, while the shortened recipient in the body
    // stays as it is.
    h.setField("hideAmounts", c.hide);
    h.action("openSend");
    h.setField("sendRecipient", kRecipient);
    h.setField("sendAmount", "2");
    h.action("confirmTransfer");
    h.settle();
    ASSERT_EQ(notes.shown.size(), 1u) << h.lastToast();
    EXPECT_EQ(notes.shown[0].title, c.title);
    EXPECT_EQ(notes.shown[0].body, "To 0x3333...3333");
  }
}

// A lying node: one block with more transfers than one answer may hold, and ranges crowded with
// more. Crowded ranges are asked again in halves; the single block is taken in one answer and
// keeps the first kMaxLogsPerRange of its transfers, with a diagnostic.
TEST(live_account, crowded_ranges_are_split_and_a_huge_block_is_capped) {
  ControllerHarness h;
  LogNode node;
  node.head = 30'000;
  // With a cap of 1000 this makes 1500 transfers in block 100, and 1200 more spread one to a block
  // from block 20,000 on.
  const std::size_t huge = state::kMaxLogsPerRange + 500, spread = state::kMaxLogsPerRange + 200;
  // The indexes run down from 1500 to 1, so the node answers in reverse order. Keeping the first
  // 1000 as they arrive would keep 501 to 1500, and the check below on the index would fail.
  for (std::size_t i = 0; i < huge; ++i)
    node.logs.push_back(transferLog(100, 1'000'000, 'a', static_cast<int>(huge - i)));
  for (std::size_t i = 0; i < spread; ++i)
    node.logs.push_back(transferLog(20'000 + i, 1'000'000, 'b', static_cast<int>(i)));
  node.install(h);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> answered;
  // The node's own handler is copied and called from the new one, which adds a record of how many
  // logs each range gave. The call has just appended its range, so asked.back() is the one to file
  // it under.
  auto inner = h.node["eth_getLogs"];
  h.node["eth_getLogs"] = [&](const json& params) {
    auto a = inner(params);
    answered[node.asked.back()] = a.result.size();
    return a;
  };
  ::testing::internal::CaptureStderr();
  h.startWithWallet();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Block 100 holds 1500 transfers to this wallet; kept the first 1000"),
            std::string::npos)
      << err;
  auto list = h.model()["transactions"];
  ASSERT_EQ(list.size(), state::kMaxLogsPerRange + spread);
  // The first of the huge block by log index are kept.
  std::size_t kept = 0;
  for (const auto& row : list)
    if (row["hash"] == "0x" + std::string(64, 'a')) {
      ++kept;
      // Skips "rx", "-", "0x", the 64 digits of the hash and another "-", 70 characters in all,
      // and leaves the log index.
      auto index = std::stoul(row["id"].get<std::string>().substr(2 + 1 + 2 + 64 + 1));
      EXPECT_LE(index, state::kMaxLogsPerRange);
    }
  EXPECT_EQ(kept, state::kMaxLogsPerRange);
  // The ranges taken cover every block once, in order; only a single block is taken over the cap.
  std::uint64_t covered = 0;
  for (auto [from, to] : node.asked) {
    // These ranges were thrown away and asked again in halves, so they do not count as covered. A
    // single block cannot be halved and is taken even over the cap.
    if (answered[{from, to}] > state::kMaxLogsPerRange && from != to) continue;
    EXPECT_EQ(from, covered);
    covered = to + 1;
  }
  EXPECT_EQ(covered, 30'001u);
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "30001");
  // 30,001 blocks would need far more requests if the scan kept the narrow width that one crowded
  // range forced on it.
  EXPECT_LT(node.asked.size(), 100u) << "ranges widen again after a crowded one";
}

// One scan adds at most kMaxReceivesPerScan rows and stops its progress where it cut; the next
// scan adds the rest and no row twice.
TEST(live_account, one_scan_adds_a_bounded_number_of_rows) {
  ControllerHarness h;
  LogNode node;
  node.head = 0x20;
  // 5000 / 1000 + 1 = 6 blocks, each filled exactly to the cap, so no block is cut and only the
  // limit for the whole scan takes effect.
  const std::size_t blocks = state::kMaxReceivesPerScan / state::kMaxLogsPerRange + 1;
  for (std::size_t b = 1; b <= blocks; ++b)
    for (std::size_t i = 0; i < state::kMaxLogsPerRange; ++i)
      node.logs.push_back(
          transferLog(b, 1'000'000, static_cast<char>('0' + b), static_cast<int>(i)));
  node.install(h);
  ::testing::internal::CaptureStderr();
  h.startWithWallet();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Added 5000 incoming transfers, the most one scan adds; the next scan goes "
                     "on from block 6"),
            std::string::npos)
      << err;
  EXPECT_EQ(h.model()["transactions"].size(), state::kMaxReceivesPerScan);
  // Blocks 1 to 5 gave the 5000 rows, so the progress stops at 6 although the head is 32. Storing
  // 33 here would lose the 1000 transfers of block 6.
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), std::to_string(blocks));
  node.head = 0x21;
  h.controller->setWindowState(false, false);
  h.controller->setWindowState(true, false);
  h.settle();
  // The second scan adds the missing 1000, 6000 in all. This time it gets through to the head, and
  // 33 + 1 = 34 is stored.
  EXPECT_EQ(h.model()["transactions"].size(), blocks * state::kMaxLogsPerRange);
  EXPECT_EQ(h.store->get(state::logScanKey(kWalletAddress)), "34");
}

// The first scan starts where the account was made: found by a binary search over eth_getCode
// by block, stored beside the progress and not searched again.
TEST(live_account, the_first_scan_starts_at_the_creation_block) {
  const std::uint64_t head = 100'000;
  // The rows cover the ends of the search as well as its middle: the first two blocks, the last
  // two, and an account with no code yet, for which the scan begins at block 0.
  struct Case {
    std::optional<std::uint64_t> created;  // nullopt: no code at all (not made yet)
    std::uint64_t firstBlock;
  } cases[] = {{0, 0},       {1, 1},           {12'345, 12'345}, {head - 1, head - 1},
               {head, head}, {std::nullopt, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created ? std::to_string(*c.created) : "none");
    ControllerHarness h;
    LogNode node;
    node.head = head;
    // The transfer sits in the head block, which is at or after each creation block, so it must be
    // found wherever the scan begins.
    node.logs = {transferLog(head, 1'000'000, 'a')};
    node.install(h);
    int codeCalls = 0;
    h.node["eth_getCode"] = [&](const json& params) {
      ++codeCalls;
      auto at = params[1].get<std::string>();
      std::uint64_t block = at == "latest" ? head : std::stoull(at, nullptr, 16);
      // Code is there from the creation block on and not before. The binary search relies on that
      // single change from absent to present.
      bool code = c.created && block >= *c.created;
      return NodeAnswer{.result = code ? "0x6001" : "0x"};
    };
    h.startWithWallet();
    ASSERT_FALSE(node.asked.empty());
    EXPECT_EQ(node.asked.front().first, c.firstBlock);
    // 2 to the power of 17 is 131,072, the first power of two above 100,000, so 17 halvings are
    // enough. Two further requests are allowed beside them.
    EXPECT_LE(codeCalls, 2 + 17) << "about log2(head) requests";
    EXPECT_EQ(h.store->get(state::creationBlockKey(kWalletAddress)),
              c.created ? std::optional(std::to_string(*c.created)) : std::nullopt);
    EXPECT_EQ(h.model()["transactions"].size(), 1u);
    // Without code nothing is stored, so there is no finished search whose result a later scan
    // could reuse.
    if (!c.created) continue;
    int before = codeCalls;
    // A new block gives the next scan something to do. That the code count then stays the same
    // shows that the stored result was used.
    node.head = head + 1;
    h.controller->setWindowState(false, false);
    h.controller->setWindowState(true, false);
    h.settle();
    EXPECT_EQ(codeCalls, before) << "searched once";
  }
}

// A store from before the creation block was kept, with scan progress: the search runs once and
// the progress stays where it was.
TEST(live_account, an_old_store_searches_the_creation_block_once) {
  ControllerHarness h;
  LogNode node;
  node.head = 0x40;
  node.install(h);
  h.node["eth_getCode"] = [](const json& params) {
    auto at = params[1].get<std::string>();
    // "latest" is tested first, because std::stoull would throw on it. The account has code from
    // block 16 on.
    bool code = at == "latest" || std::stoull(at, nullptr, 16) >= 0x10;
    return NodeAnswer{.result = code ? "0x6001" : "0x"};
  };
  h.storeSavedWallet();
  h.store->set(state::logScanKey(kWalletAddress), "48");
  h.start();
  h.settle();
  EXPECT_EQ(h.store->get(state::creationBlockKey(kWalletAddress)), "16");
  ASSERT_FALSE(node.asked.empty());
  // The search found 16, but the scan goes on from the stored 48. Going back to the creation block
  // would read blocks again that are already done.
  EXPECT_EQ(node.asked.front().first, 48u);
}

// Closing during a long scan against a slow node ends at the scan's next step, well within 2 s.
TEST(live_account, closing_during_a_long_scan_ends_quickly) {
  ControllerHarness h;
  VirtualClock clock;
  h.clock = &clock;
  LogNode node;
  node.head = 100'000'000;  // 10,000 ranges
  node.install(h);
  auto inner = h.node["eth_getLogs"];
  h.node["eth_getLogs"] = [&](const json& params) {
    auto a = inner(params);
    // Makes the scan long: 10,000 ranges at 30 ms each would take about five minutes, so closing
    // cannot simply wait for its end.
    a.delay = milliseconds(30);
    return a;
  };
  h.storeSavedWallet();
  h.start();
  h.runFor(milliseconds(300));
  auto asked = node.asked.size();
  EXPECT_GT(asked, 0u);
  // Real time, not the virtual clock of the harness, because what counts is how long the user
  // would wait.
  auto started = std::chrono::steady_clock::now();
  h.controller.reset();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(2));
  // One request may have been on its way when the controller was destroyed. More than that would
  // mean that the scan went on after the close.
  EXPECT_LE(node.asked.size(), asked + 1) << "no range asked after the close";
}

TEST(log_scan, ranges_and_merging) {
  using R = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(state::nextLogRange(0, 0, 10), R({0, 0}));
  // The width counts blocks and both ends are included, so ten blocks from 0 end at 9. The next
  // line shows the last range cut off at the head.
  EXPECT_EQ(state::nextLogRange(0, 25, 10), R({0, 9}));
  EXPECT_EQ(state::nextLogRange(20, 25, 10), R({20, 25}));
  // Nothing is left once the next block lies past the head. A width of 0 gives no range either,
  // instead of one that would not advance.
  EXPECT_EQ(state::nextLogRange(26, 25, 10), std::nullopt);
  EXPECT_EQ(state::nextLogRange(0, 25, 0), std::nullopt);
  // Adding the width to the start would wrap around here and give an end below the start. The end
  // has to stop at the head without overflowing.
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
  // The receives arrive unsorted and with one twice. Equal ids are taken once, so 2 are added, and
  // the result runs from newest to oldest by timestamp: 7, 5, 3.
  auto list = state::withReceives({sent}, {b, a, a}, &added);
  EXPECT_EQ(added, 2u);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "rx-a");
  EXPECT_EQ(list[1].id, "tx-5");
  EXPECT_EQ(list[2].id, "rx-b");
  // The counter still holds 2 from the call above, so the 0 shows that it is set anew on each call
  // and not added to.
  state::withReceives(list, {a}, &added);
  EXPECT_EQ(added, 0u);
}

}  // namespace
}  // namespace varkesto::testing
