/*
 * Exercises the history of one wallet as it is kept in a LocalStore: appending, updating and
 * merging records, and reading them back. A test usually writes a list in the older single-text
 * form under historyKey, then calls appendRecord, updateRecord or addReceives, and looks at the
 * result in two ways. readHistory gives the entries that can be understood as records, while
 * storedHistoryText gives every entry, understood or not. Each case has its own temporary
 * directory, so no stored state passes from one to the next.
 */
#include "state/history_list.hpp"

#include <gtest/gtest.h>

#include <set>

#include "state/local_store.hpp"
#include "tests/state/temp_dir.hpp"
#include "tests/support/child_process.hpp"

namespace varkesto::state {
namespace {

using nlohmann::json;
using varkesto::testing::runInChildren;
using varkesto::testing::TempDir;

constexpr const char* kAddress = "0xAbCDef0000000000000000000000000000000001";

// A pending ETH send with a fixed time of 1. Tests that depend on order set the timestamp
// afterwards, and the type is left to the default, which is stored as "send".
TransactionRecord sent(const std::string& id) {
  return {.id = id,
          .hash = "0x" + std::string(64, 'a'),
          .counterparty = "0x3333333333333333333333333333333333333333",
          .amount = "1",
          .asset = "ETH",
          .timestamp = 1,
          .status = std::string(kPending)};
}

TEST(history_list, changes_keep_what_the_reader_does_not_understand) {
  struct Case {
    const char* name;
    // No value means the key is never written, which is different from storing an empty list.
    std::optional<std::string> stored;
    std::string expected;  // the stored text after appending "tx-9" and failing it
  } cases[] = {
      {"absent", std::nullopt,
       R"([{"id":"tx-9","hash":"0x)" + std::string(64, 'b') +
           R"(","type":"send","counterparty":"0x3333333333333333333333333333333333333333","amount":"1","asset":"ETH","timestamp":1,"status":"failed","reason":"dropped","tracks":"transaction","sender":"0xdDdDddDdDdddDDddDDddDDDDdDdDDdDDdDDDDDDd","nonce":"3"}])"},
      {"not JSON", "{{{",
       R"([{"id":"tx-9","hash":"0x)" + std::string(64, 'b') +
           R"(","type":"send","counterparty":"0x3333333333333333333333333333333333333333","amount":"1","asset":"ETH","timestamp":1,"status":"failed","reason":"dropped","tracks":"transaction","sender":"0xdDdDddDdDdddDDddDDddDDDDdDdDDdDDdDDDDDDd","nonce":"3"}])"},
      {"unknown entries", R"([{"kind":"future","id":"tx-1"},7])",
       R"([{"id":"tx-9","hash":"0x)" + std::string(64, 'b') +
           R"(","type":"send","counterparty":"0x3333333333333333333333333333333333333333","amount":"1","asset":"ETH","timestamp":1,"status":"failed","reason":"dropped","tracks":"transaction","sender":"0xdDdDddDdDdddDDddDDddDDDDdDdDDdDDdDDDDDDd","nonce":"3"},{"kind":"future","id":"tx-1"},7])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LocalStore store(dir.path());
    if (c.stored) store.set(historyKey(kAddress), *c.stored);
    appendRecord(store, kAddress, sent("tx-9"));
    // A new record goes to the front, before entries that cannot be read, so the front one is the
    // record just added.
    EXPECT_EQ(readHistory(store, kAddress).front().status, "pending");
    // The tracking given here replaces the hash of the record as well: it was made with 64 times
    // 'a', and the expected text holds 64 times 'b' with the sender and nonce beside it.
    auto now =
        updateRecord(store, kAddress, "tx-9", kFailed, "dropped",
                     Tracking{"0x" + std::string(64, 'b'),
                              TrackedTransaction{"0xdDdDddDdDdddDDddDDddDDDDdDdDDdDDdDDDDDDd", 3}});
    ASSERT_TRUE(now);
    EXPECT_EQ(now->reason, "dropped");
    // The nonce is compared as a number here, while the stored text below writes it as the string
    // "3".
    EXPECT_EQ(now->tracks,
              Tracks(TrackedTransaction{"0xdDdDddDdDdddDDddDDddDDDDdDdDDdDDdDDDDDDd", 3}));
    // Compared as text and not as parsed JSON, so the order of members and the unread entries
    // behind the new one are fixed too.
    EXPECT_EQ(storedHistoryText(store, kAddress), c.expected);
    // The list an older version reads is never written over.
    EXPECT_EQ(store.get(historyKey(kAddress)), c.stored);
  }
}

TEST(history_list, an_update_touches_only_its_entry_and_keeps_its_unknown_members) {
  TempDir dir;
  LocalStore store(dir.path());
  json a = recordJson(sent("tx-1")), b = recordJson(sent("tx-2"));
  // A member the record type has no field for. It must survive the reading and writing back that
  // an update does.
  a["note"] = "kept";
  store.set(historyKey(kAddress), json::array({b, a}).dump());
  // An id that is not in the list yields no record, and the checks below show that nothing was
  // added for it.
  EXPECT_FALSE(updateRecord(store, kAddress, "tx-7", kConfirmed, std::nullopt));
  auto now = updateRecord(store, kAddress, "tx-1", kConfirmed, std::nullopt);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->status, "confirmed");
  // Members without a field of their own travel with the record as JSON text in `extra`, which is
  // how they get back into the stored entry.
  EXPECT_EQ(json::parse(now->extra), (json{{"note", "kept"}}));
  auto stored = json::parse(storedHistoryText(store, kAddress));
  // The neighbour is compared whole: an update that wrote back the wrong entry, or rewrote both,
  // would show here.
  EXPECT_EQ(stored[0], b);
  EXPECT_EQ(stored[1]["status"], "confirmed");
  EXPECT_EQ(stored[1]["note"], "kept");
  // Without a reason the member is left out altogether, not stored as null or as an empty text.
  EXPECT_FALSE(stored[1].contains("reason"));
}

TEST(history_list, receives_go_in_by_time_once_and_keep_unknown_entries) {
  TempDir dir;
  LocalStore store(dir.path());
  json newer = recordJson(sent("tx-3")), older = recordJson(sent("tx-1"));
  newer["timestamp"] = 300;
  older["timestamp"] = 100;
  newer["note"] = "kept";
  // Four entries, two of them unreadable as records: the one with a kind and the bare 7. Their
  // places matter, since the receive at time 200 has to find its own between 300 and 100 with one
  // of them in the way.
  store.set(historyKey(kAddress), json::array({newer, json{{"kind", "future"}}, older, 7}).dump());
  TransactionRecord rx = sent("rx-0xb-0");
  rx.type = "receive";
  rx.status = std::string(kConfirmed);
  rx.timestamp = 200;
  // The same receive is passed twice in one call, and only one copy is added and returned.
  auto added = addReceives(store, kAddress, {rx, rx});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].id, "rx-0xb-0");
  auto list = readHistory(store, kAddress);
  // Three of the five stored entries are records; the other two are skipped in reading but counted
  // in the stored text below.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, "rx-0xb-0");
  auto stored = json::parse(storedHistoryText(store, kAddress));
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[0]["note"], "kept");
  EXPECT_EQ(stored[1], (json{{"kind", "future"}}));
  // It stands directly before the older entry, and so after the unreadable one that has no time to
  // compare.
  EXPECT_EQ(stored[2]["id"], "rx-0xb-0");
  EXPECT_EQ(stored[4], 7);
  // The same log found again (another scan, another copy of the program) adds nothing.
  std::string before = storedHistoryText(store, kAddress);
  EXPECT_TRUE(addReceives(store, kAddress, {rx}).empty());
  EXPECT_EQ(storedHistoryText(store, kAddress), before);
}

// Receives found in any order merge into an unsorted list with unreadable times as if each went
// before the first stored entry older than it: equal times keep the order found.
TEST(history_list, receives_merge_in_one_pass_by_time) {
  // In the first case "a" at 150 passes 300, 200 and the unreadable "x" and stops before t3 at
  // 100. "c" has the same time and follows "a", "b" at 250 stops before t1, and "d" at 50 finds
  // nothing older and goes last. In the third case 200 goes before t0 at 100 at once, although a
  // newer entry comes later in the list.
  struct Case {
    std::vector<json> stored;                                 // times, or a non-number
    std::vector<std::pair<std::string, std::int64_t>> found;  // id, time
    std::vector<std::string> expected;                        // ids, "tN" for stored entries
  } cases[] = {
      {{300, 200, "x", 100},
       {{"a", 150}, {"b", 250}, {"c", 150}, {"d", 50}, {"e", 400}},
       {"e", "t0", "b", "t1", "t2", "a", "c", "t3", "d"}},
      {{}, {{"a", 1}, {"b", 2}}, {"b", "a"}},
      {{100, 300}, {{"a", 200}}, {"a", "t0", "t1"}},
      {{"x"}, {{"a", 5}}, {"t0", "a"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LocalStore store(dir.path());
    json list = json::array();
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      json entry = recordJson(sent("t" + std::to_string(i)));
      // Overwrites the time with whatever the case holds, which may be a text instead of a number.
      entry["timestamp"] = c.stored[i];
      list.push_back(entry);
    }
    store.set(historyKey(kAddress), list.dump());
    std::vector<TransactionRecord> found;
    for (const auto& [id, time] : c.found) {
      found.push_back(sent(id));
      found.back().timestamp = time;
    }
    // Returned newest first whatever the order of `found`, which the last loop of this test checks
    // pair by pair.
    auto added = addReceives(store, kAddress, found);
    std::vector<std::string> ids;
    for (const auto& entry : json::parse(storedHistoryText(store, kAddress)))
      ids.push_back(entry["id"]);
    EXPECT_EQ(ids, c.expected);
    // The list in memory takes them in the same places.
    auto shown = parseHistory(list.dump());
    // Starts from the list as it was before the receives and must end equal to what the store
    // gives back, so a list on display need not be read again.
    insertInMemory(shown, added);
    EXPECT_EQ(shown, readHistory(store, kAddress));
    ASSERT_EQ(added.size(), found.size());
    for (std::size_t i = 1; i < added.size(); ++i)
      EXPECT_GE(added[i - 1].timestamp, added[i].timestamp);
  }
}

// Each receive goes between the same newer entry and the one added before it: the gap halves
// every time until the places are numbered again, and the order holds throughout.
TEST(history_list, receives_into_one_gap_many_times_keep_their_order) {
  TempDir dir;
  LocalStore store(dir.path());
  json newer = recordJson(sent("t0")), older = recordJson(sent("t1"));
  newer["timestamp"] = 1000;
  older["timestamp"] = 100;
  store.set(historyKey(kAddress), json::array({newer, older}).dump());
  std::vector<std::string> expected{"t1"};
  // A gap held in a 64-bit whole number can be halved no more than 63 times before nothing is
  // left, so 80 rounds go past the point where new numbers are needed.
  for (int i = 0; i < 80; ++i) {
    TransactionRecord rx = sent("r" + std::to_string(i));
    // Times run from 101 to 180, each newer than the one before and all between 100 and 1000, so
    // each receive belongs right behind t0.
    rx.timestamp = 101 + i;
    ASSERT_EQ(addReceives(store, kAddress, {rx}).size(), 1u);
    expected.insert(expected.begin(), rx.id);
  }
  // Added last because the loop builds the list from the old end: the result is t0, r79 down to
  // r0, then t1.
  expected.insert(expected.begin(), "t0");
  std::vector<std::string> ids;
  for (const auto& r : readHistory(store, kAddress)) ids.push_back(r.id);
  EXPECT_EQ(ids, expected);
}

TEST(history_list, a_refused_write_changes_nothing_and_fails) {
  TempDir dir;
  LocalStore store(dir.path());
  store.set(historyKey(kAddress), "[]");
  // Refuses writes only; other kinds of operation on the store go on as usual.
  store.setFaultHook(
      [](LocalStore::Operation op, std::string_view) { return op == LocalStore::Operation::Set; });
  EXPECT_THROW(appendRecord(store, kAddress, sent("tx-1")), StateError);
  // An empty address is refused with the same kind of error.
  EXPECT_THROW(appendRecord(store, "", sent("tx-1")), StateError);
  store.setFaultHook({});
  EXPECT_EQ(storedHistoryText(store, kAddress), "[]");
}

// Two copies of the program on one home, each recording transfers for the same wallet: every
// record of both is kept.
TEST(history_list, two_processes_appending_at_once_lose_no_record) {
  TempDir dir;
  constexpr int kRecords = 60;
  // Each child opens its own LocalStore on the shared directory, so the two meet only through what
  // is on disk.
  EXPECT_TRUE(runInChildren(2, [&](int c) {
    LocalStore store(dir.path());
    for (int i = 0; i < kRecords; ++i)
      appendRecord(store, kAddress, sent("tx-" + std::to_string(c) + "-" + std::to_string(i)));
  }));
  LocalStore store(dir.path());
  auto list = readHistory(store, kAddress);
  std::set<std::string> ids;
  for (const auto& r : list) ids.insert(r.id);
  // The length shows that none of the 120 records was lost; the set of ids shows that they are 120
  // different ones and not some kept twice in place of others.
  EXPECT_EQ(list.size(), 2u * kRecords);
  EXPECT_EQ(ids.size(), 2u * kRecords);
}

}  // namespace
}  // namespace varkesto::state
