// Incoming ETH from the explorer's account lists and the dust rule at the live refresh: rows by
// transaction (and trace), kept once across restarts, an unreachable explorer said and asked
// again, and small transfers kept, listed as such and never notified.
#include "state/incoming_eth.hpp"

#include <gtest/gtest.h>

#include "state/history_list.hpp"
#include "state/log_scan.hpp"
#include "state/notifier.hpp"
#include "tests/state/controller_harness.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

// Keeps each notification in the order it came, so a test can count them and read their titles.
struct FakeNotifier : state::Notifier {
  std::vector<state::DesktopNotification> shown;
  void notify(const state::DesktopNotification& n) override { shown.push_back(n); }
};

const std::string kFriend = "0x5555555555555555555555555555555555555555";

// One entry in the explorer's form, with numbers as decimal text. The digit is repeated 64 times,
// so 'a' and 'b' give two distinct full-length hashes. Block and time are the same for all
// entries; tests tell them apart by hash and amount.
json ethEntry(char hashDigit, const std::string& wei, const char* index = nullptr) {
  json e = {{"blockNumber", "5"},
            {"timeStamp", "1700000005"},
            {"hash", "0x" + std::string(64, hashDigit)},
            {"from", kFriend},
            {"to", kWalletAddress},
            {"value", wei},
            {"isError", "0"}};
  // Given for internal transfers only. It ends up in the row id: digit 'b' with index "2" becomes
  // "rx-eth-0xbb…b-2", which keeps several transfers inside one transaction apart.
  if (index) e["index"] = index;
  return e;
}

// An explorer listing `plain` and `internal` (or failing with `status` when not 200).
struct Explorer {
  // The handler reads these fields at each request, so a test can change the lists or the status
  // between two refreshes without a new server.
  json plain = json::array(), internal = json::array();
  unsigned status = 200;
  // Declared last on purpose: members are built in order, so the lists and the status exist before
  // the server can take a request, and the server is destroyed before them.
  TestServer server{[this](const RecordedRequest& r) {
    if (status != 200) return Reply{.status = status, .body = "down"};
    // Both lists are asked for at the same address; only the query tells which one is wanted.
    bool inner = r.query.find("txlistinternal") != std::string::npos;
    json list = inner ? internal : plain;
    // An empty list goes out with "status" "0" but HTTP 200. That is a normal answer, unlike the
    // failure above, which has an HTTP error and a body that is not JSON.
    return Reply{.body = json{{"status", list.empty() ? "0" : "1"}, {"result", list}}.dump()};
  }};
};

// The head is captured by reference, so later increments in the test reach the node's answers, and
// the variable has to outlive the harness's use of it. The logs are copied once and stay fixed.
void installNode(ControllerHarness& h, std::uint64_t& head, json logs = json::array()) {
  h.node["eth_blockNumber"] = [&head](const json&) {
    return NodeAnswer{.result = "0x" + std::to_string(head)};  // heads below 10 only
  };
  h.node["eth_getLogs"] = [logs](const json&) { return NodeAnswer{.result = logs}; };
  h.node["eth_getBlockByNumber"] = [](const json&) {
    // This is 1700000000, five seconds before the time in the explorer entries, so a row stamped
    // 1700000005000 can only have its time from the explorer.
    return NodeAnswer{.result = {{"timestamp", "0x6553f100"}}};
  };
}

// Makes the controller look for new transfers: a new block, then the window state switched off and
// on again, then a wait for the work to end. From a head of 6, three calls reach 9. A fourth would
// answer "0x10", which is 16 and not 10.
void refresh(ControllerHarness& h, std::uint64_t& head) {
  ++head;
  h.controller->setWindowState(false, false);
  h.controller->setWindowState(true, false);
  h.settle();
}

TEST(incoming_eth, plain_and_internal_transfers_become_receive_rows_once) {
  Explorer explorer;
  explorer.plain = json::array({ethEntry('a', "1500000000000000000")});
  explorer.internal = json::array({ethEntry('b', "250000000000000000", "2")});
  std::uint64_t head = 6;
  ControllerHarness h;
  installNode(h, head);
  FakeNotifier notes;
  h.storeSavedWallet();
  auto settings = h.fakeSettings();
  settings.explorerUrl = explorer.server.baseUrl();
  h.start(settings);
  h.controller->setNotifier(&notes);
  refresh(h, head);
  auto list = h.model()["transactions"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // The whole row is compared, so an extra or missing key fails too. 1500000000000000000 wei is
  // 1.5 ETH, the explorer's seconds are stored as milliseconds, and block "5" becomes "0x5".
  EXPECT_EQ(list[0], json({{"id", "rx-eth-0x" + std::string(64, 'a')},
                           {"hash", "0x" + std::string(64, 'a')},
                           {"type", "receive"},
                           {"counterparty", kFriend},
                           {"amount", "1.5"},
                           {"asset", "ETH"},
                           {"timestamp", 1'700'000'005'000LL},
                           {"status", "confirmed"},
                           {"block", "0x5"}}));
  EXPECT_EQ(list[1]["id"], "rx-eth-0x" + std::string(64, 'b') + "-2");
  EXPECT_EQ(list[1]["amount"], "0.25");
  EXPECT_TRUE(notes.shown.empty()) << "the first reading fills the past";
  // The stored progress is the entries' block, 5, although the head is already at 7. The next
  // reading starts at that block again, as the later check on startblock shows, so its entries can
  // come back and must be recognised.
  EXPECT_EQ(h.store->get(state::ethScanKey(kWalletAddress)), "5");
  EXPECT_NE(explorer.server.requests().back().query.find("startblock=0&"), std::string::npos);

  // The same entries again, and one new: one row more, notified.
  explorer.plain.push_back(ethEntry('c', "2000000000000000000"));
  // The fake explorer ignores startblock and sends all its entries each time. The rows for 'a' and
  // 'b' therefore have to be matched with the stored ones, and just 'c' is new.
  refresh(h, head);
  EXPECT_EQ(h.model()["transactions"].size(), 3u);
  ASSERT_EQ(notes.shown.size(), 1u);
  EXPECT_EQ(notes.shown[0].title, "Received 2 ETH");
  EXPECT_NE(explorer.server.requests().back().query.find("startblock=5"), std::string::npos);

  // Read again from the start (as a wallet whose progress was lost): the stored rows are known
  // by their ids, nothing is added or notified.
  h.store->set(state::ethScanKey(kWalletAddress), "0");
  refresh(h, head);
  EXPECT_EQ(h.model()["transactions"].size(), 3u);
  // The store is counted as well as the model, since a double row written to disk would otherwise
  // show up only after a restart.
  EXPECT_EQ(json::parse(state::storedHistoryText(*h.store, kWalletAddress)).size(), 3u);
  EXPECT_EQ(notes.shown.size(), 1u);
}

TEST(incoming_eth, an_unreachable_explorer_is_said_and_asked_again) {
  Explorer explorer;
  explorer.status = 503;
  std::uint64_t head = 6;
  ControllerHarness h;
  installNode(h, head);
  h.storeSavedWallet();
  auto settings = h.fakeSettings();
  settings.explorerUrl = explorer.server.baseUrl();
  h.start(settings);
  refresh(h, head);
  EXPECT_EQ(h.model()["explorerReachable"], false);
  EXPECT_TRUE(h.model()["transactions"].empty()) << "nothing is guessed from the balance";
  // A failed reading must leave no progress behind. If it did, the next one could start past
  // transfers that were never read, or take old ones for new and notify them.
  EXPECT_FALSE(h.store->get(state::ethScanKey(kWalletAddress)));
  // The count is taken before the explorer recovers, so the growth below shows that the refresh
  // really asked again and did not reuse the failure.
  auto asked = explorer.server.requests().size();
  explorer.status = 200;
  explorer.plain = json::array({ethEntry('a', "1000000000000000000")});
  refresh(h, head);
  EXPECT_GT(explorer.server.requests().size(), asked);
  EXPECT_EQ(h.model()["explorerReachable"], true);
  EXPECT_EQ(h.model()["transactions"].size(), 1u);
}

TEST(incoming_eth, dust_is_kept_listed_as_small_and_never_notified) {
  Explorer explorer;
  explorer.plain = json::array({ethEntry('d', "1")});  // 1 wei
  std::uint64_t head = 6;
  ControllerHarness h;
  installNode(h, head);
  FakeNotifier notes;
  h.storeSavedWallet();
  // Scanned before: anything new would be notified.
  h.store->set(state::ethScanKey(kWalletAddress), "0");
  // The contact has the address the dust comes from, so the case covers a sender the user knows by
  // name.
  h.store->set(state::kAddressBookKey, R"([{"address":")" + kFriend + R"(","name":"Payroll"}])");
  auto settings = h.fakeSettings();
  settings.explorerUrl = explorer.server.baseUrl();
  h.start(settings);
  h.controller->setNotifier(&notes);
  refresh(h, head);
  auto m = h.model();
  ASSERT_EQ(m["transactions"].size(), 1u);
  // The dust row stays in "transactions" and its id is listed here as well. Hiding is left to the
  // flag, so switching it on needs no new reading.
  EXPECT_EQ(m["smallTransfers"], json::array({"rx-eth-0x" + std::string(64, 'd')}));
  EXPECT_EQ(m["showSmallTransfers"], false);
  EXPECT_TRUE(notes.shown.empty()) << "a plant from a contact's address borrows no name";
  h.setField("showSmallTransfers", true);
  EXPECT_EQ(h.model()["showSmallTransfers"], true);
}

// Receives found between stored records reach the page as those entries alone, in the places a
// fresh reading of the store gives them.
TEST(incoming_eth, receives_reach_the_page_as_entries_in_their_stored_places) {
  Explorer explorer;
  std::uint64_t head = 6;
  ControllerHarness h;
  installNode(h, head);
  h.storeSavedWallet();
  // The two records lie on either side of the explorer's time, 1700000005000, so the received rows
  // have to be put in the middle. Adding them at either end would give the wrong order.
  for (std::int64_t at : {1'600'000'000'000LL, 1'800'000'000'000LL})
    state::appendRecord(*h.store, kWalletAddress,
                        {.id = "tx-" + std::to_string(at),
                         .hash = "0x" + std::string(64, 'e'),
                         .counterparty = kFriend,
                         .amount = "1",
                         .asset = "USDG",
                         .timestamp = at,
                         .status = "confirmed"});
  auto settings = h.fakeSettings();
  settings.explorerUrl = explorer.server.baseUrl();
  h.start(settings);
  h.settle();
  ASSERT_EQ(h.model()["transactions"].size(), 2u) << h.model()["transactions"].dump();
  // Start-up may send the full list; only the patches after this point are held to the rule.
  h.patches.clear();
  explorer.plain = json::array({ethEntry('a', "1000000000000000000"), ethEntry('d', "1")});
  refresh(h, head);
  std::string sent;
  for (const auto& p : h.patches) {
    // Checked for each patch, as one that carried the full "transactions" key would also leave the
    // right list in the model and go unnoticed below.
    EXPECT_FALSE(json::parse(p).contains("transactions")) << "the whole list went: " << p;
    sent += p;
  }
  EXPECT_NE(sent.find("@entries"), std::string::npos);
  auto ids = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["id"].get<std::string>());
    return out;
  };
  const auto shown = h.model()["transactions"];
  const auto stored = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
  ASSERT_EQ(shown.size(), 4u) << shown.dump();
  // The two received rows have the same timestamp, so their order is not settled by time.
  // Comparing with the store pins it, which the checks on the first and last row do not.
  EXPECT_EQ(ids(shown), ids(stored));
  EXPECT_EQ(shown[0]["id"], "tx-1800000000000");
  EXPECT_EQ(shown[3]["id"], "tx-1600000000000");
  EXPECT_EQ(h.model()["smallTransfers"], json::array({"rx-eth-0x" + std::string(64, 'd')}));
}

}  // namespace
}  // namespace varkesto::testing
