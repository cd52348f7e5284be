/*
 * Covers the move of a history from one JSON text under historyKey to separate rows. The first
 * call that reads or changes the history of a wallet does the move, and historyRowsKey then holds
 * "1" so that it is not done again. The old text is left in place in every case, and one that
 * cannot be read is also copied under historyKeptKey. The tests seed the old text, make that first
 * call, and compare both forms afterwards.
 */
#include "state/history_migration.hpp"

#include <gtest/gtest.h>

#include <set>

#include "state/history_list.hpp"
#include "state/local_store.hpp"
#include "tests/state/temp_dir.hpp"
#include "tests/support/child_process.hpp"

namespace varkesto::state {
namespace {

using nlohmann::json;
using varkesto::testing::runInChildren;
using varkesto::testing::TempDir;

// Mixed case on purpose: the message and the key expected further down hold the address in lower
// case.
constexpr const char* kAddress = "0xAbCDef0000000000000000000000000000000001";

TransactionRecord sent(const std::string& id, std::int64_t at = 1) {
  return {.id = id,
          .hash = "0x" + std::string(64, 'a'),
          .counterparty = "0x3333333333333333333333333333333333333333",
          .amount = "1",
          .asset = "ETH",
          .timestamp = at,
          .status = std::string(kConfirmed)};
}

// More than the 10 MiB a bounded reading takes: earlier versions read such a list as none.
std::string longList(std::size_t records) {
  // The first record is the newest: times count down from `records` to 1, so the list is already
  // in the order a history has.
  std::vector<TransactionRecord> list;
  for (std::size_t i = 0; i < records; ++i)
    list.push_back(sent("tx-" + std::to_string(i), static_cast<std::int64_t>(records - i)));
  return historyText(list);
}

TEST(history_migration, a_list_longer_than_the_old_bound_moves_whole_and_stays_for_older_versions) {
  TempDir dir;
  LocalStore store(dir.path());
  const std::string old = longList(45'000);
  // Guards the test itself: if records became shorter and the text fell under 10,485,760 bytes,
  // the case would no longer be the one meant.
  ASSERT_GT(old.size(), 10u << 20);
  store.set(historyKey(kAddress), old);
  // Its time of 50,000 is later than the 45,000 of tx-0, so it belongs in front by time as well.
  appendRecord(store, kAddress, sent("tx-new", 50'000));
  auto list = readHistory(store, kAddress);
  ASSERT_EQ(list.size(), 45'001u);
  EXPECT_EQ(list[0].id, "tx-new");
  EXPECT_EQ(list[1].id, "tx-0");
  EXPECT_EQ(list.back().id, "tx-44999");
  EXPECT_EQ(store.get(historyKey(kAddress)), old);
  // The mark that the rows now hold the history.
  EXPECT_EQ(store.get(historyRowsKey(kAddress)), "1");
}

TEST(history_migration, entries_move_as_stored_in_their_order) {
  TempDir dir;
  LocalStore store(dir.path());
  // Unknown members and entries, an id twice, an entry without one: every entry keeps its row.
  const std::string old = R"([{"id":"tx-2","kind":"future"},7,)" + recordJson(sent("tx-1")).dump() +
                          R"(,{"id":"tx-2","note":"again"},{"note":"no id"}])";
  store.set(historyKey(kAddress), old);
  // This first reading does the move, and the text put together from the rows equals the old one.
  EXPECT_EQ(storedHistoryText(store, kAddress), old);
  // Moved once: what an older version writes to its list afterwards is not read again.
  store.set(historyKey(kAddress), "[]");
  EXPECT_EQ(storedHistoryText(store, kAddress), old);
  // Only tx-1 has all that a record needs; the other four entries stay in the stored text but are
  // not returned.
  EXPECT_EQ(readHistory(store, kAddress), std::vector<TransactionRecord>{sent("tx-1")});
}

TEST(history_migration, a_list_that_cannot_be_read_is_kept_aside_and_never_written_over) {
  const std::string big = longList(45'000);
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"cut off", big.substr(0, big.size() - 40)},
      {"not a list", R"({"id":"tx-1"})"},
      {"not JSON", "{{{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LocalStore store(dir.path());
    store.set(historyKey(kAddress), c.stored);
    ::testing::internal::CaptureStderr();
    appendRecord(store, kAddress, sent("tx-new"));
    // The second append must stay silent: the captured text is compared whole, so a repeated
    // message would fail the test.
    appendRecord(store, kAddress, sent("tx-next"));
    std::string err = ::testing::internal::GetCapturedStderr();
    // Only the two new records are there; nothing is salvaged from the unreadable text.
    EXPECT_EQ(readHistory(store, kAddress).size(), 2u);
    EXPECT_EQ(store.get(historyKey(kAddress)), c.stored);
    // A second copy under a key of its own, byte for byte the same.
    EXPECT_EQ(store.get(historyKeptKey(kAddress)), c.stored);
    EXPECT_EQ(err,
              "The stored history of 0xabcdef0000000000000000000000000000000001 could not be read "
              "(" +
                  std::to_string(c.stored.size()) +
                  " bytes); it is kept under "
                  "varkesto_transactions_unreadable_0xabcdef0000000000000000000000000000000001 and "
                  "the history starts empty\n");
  }
}

TEST(history_migration, two_processes_moving_at_once_keep_every_record_once) {
  TempDir dir;
  {
    // The store is closed at the end of this block, before the children open theirs.
    LocalStore store(dir.path());
    store.set(historyKey(kAddress), longList(200));
  }
  constexpr int kRecords = 20;
  // Both children start with the list not yet moved, so their first appends compete to move it.
  EXPECT_TRUE(runInChildren(2, [&](int c) {
    LocalStore store(dir.path());
    for (int i = 0; i < kRecords; ++i)
      appendRecord(store, kAddress, sent("new-" + std::to_string(c) + "-" + std::to_string(i)));
  }));
  LocalStore store(dir.path());
  auto list = readHistory(store, kAddress);
  std::set<std::string> ids;
  for (const auto& r : list) ids.insert(r.id);
  // 200 moved and 40 appended. A move done twice would double the old records or wipe out new
  // ones.
  EXPECT_EQ(list.size(), 200u + 2 * kRecords);
  EXPECT_EQ(ids.size(), list.size());
  // The oldest record is still last, so the moved entries kept their places behind the new ones.
  EXPECT_EQ(list.back().id, "tx-199");
}

TEST(history_migration, a_store_that_cannot_be_written_shows_the_old_list_unmoved) {
  TempDir dir;
  LocalStore store(dir.path());
  store.set(historyKey(kAddress), historyText({sent("tx-1")}));
  store.setFaultHook(
      [](LocalStore::Operation op, std::string_view) { return op == LocalStore::Operation::Set; });
  // Reading does not fail when the move cannot be stored: it answers from the old list.
  EXPECT_EQ(readHistory(store, kAddress), std::vector<TransactionRecord>{sent("tx-1")});
  store.setFaultHook({});
  // No mark was left, so the next reading tries the move again and this time completes it.
  EXPECT_FALSE(store.get(historyRowsKey(kAddress)));
  EXPECT_EQ(readHistory(store, kAddress), std::vector<TransactionRecord>{sent("tx-1")});
  EXPECT_EQ(store.get(historyRowsKey(kAddress)), "1");
  // A reset empties the rows too.
  store.clear();
  EXPECT_TRUE(readHistory(store, kAddress).empty());
}

}  // namespace
}  // namespace varkesto::state
