// The stored history by its size: appending a record and changing one, each beside a plain SQLite
// row insert of the same size in a table of as many rows (the anchor), and the longest the main
// loop waits while records are appended one after another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <glib.h>
#include <sqlite3.h>

#include "state/history_list.hpp"
#include "state/local_store.hpp"
#include "state/view_model.hpp"
#include "tests/state/temp_dir.hpp"

namespace {

using namespace varkesto::state;
using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "0x1111111111111111111111111111111111111111";
constexpr std::int64_t kStart = 1700000000000;

TransactionRecord record(std::int64_t at) {
  return {.id = "tx-" + std::to_string(at),
          .hash = "0x" + std::string(64, 'a'),
          .counterparty = "0x3333333333333333333333333333333333333333",
          .amount = "0.5",
          .asset = "ETH",
          .timestamp = at,
          .status = std::string(kPending)};
}

// A store whose history holds `n` records (moved to rows in one transaction).
void fill(LocalStore& store, int n) {
  std::vector<TransactionRecord> list;
  for (int i = n - 1; i >= 0; --i) list.push_back(record(kStart + i));
  store.set(historyKey(kAddress), historyText(list));
  (void)storedHistoryText(store, kAddress);
}

void BM_HistoryAppend(benchmark::State& state) {
  varkesto::testing::TempDir dir;
  LocalStore store(dir.path());
  fill(store, static_cast<int>(state.range(0)));
  std::int64_t at = kStart + state.range(0);
  for (auto _ : state) appendRecord(store, kAddress, record(at++));
}
BENCHMARK(BM_HistoryAppend)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// A record in the middle of the list, its status changed back and forth.
void BM_HistoryUpdate(benchmark::State& state) {
  varkesto::testing::TempDir dir;
  LocalStore store(dir.path());
  fill(store, static_cast<int>(state.range(0)));
  const std::string id = "tx-" + std::to_string(kStart + state.range(0) / 2);
  bool failed = false;
  for (auto _ : state) {
    failed = !failed;
    auto now = updateRecord(store, kAddress, id, failed ? kFailed : kConfirmed, std::nullopt);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_HistoryUpdate)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// The anchor: one row of the record's size inserted in its own write transaction, in a table of
// `n` such rows with the store's settings.
void BM_SqliteRowInsert(benchmark::State& state) {
  varkesto::testing::TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_open((dir.path() / "anchor.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA secure_delete=ON; CREATE TABLE t (k TEXT PRIMARY "
               "KEY NOT NULL, v TEXT NOT NULL) WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  const std::string value = historyText({record(kStart)});
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (k, v) VALUES (?1, ?2)", -1, &insert, nullptr);
  auto add = [&](std::int64_t i) {
    const std::string key = "tx-" + std::to_string(i);
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    sqlite3_step(insert);
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (std::int64_t i = 0; i < state.range(0); ++i) add(kStart + i);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  std::int64_t at = kStart + state.range(0);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    add(at++);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteRowInsert)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// The longest gap between beats of a 1 ms timer while an idle callback appends records one per
// turn of the main loop: arg 1 the store alone (200 records), arg 2 also the list in memory and
// the page's patch of the new entry as the controller makes it (20 records).
void BM_HistoryAppendLoopGap(benchmark::State& state) {
  struct Beat {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
  };
  for (auto _ : state) {
    varkesto::testing::TempDir dir;
    LocalStore store(dir.path());
    const int n = static_cast<int>(state.range(0));
    fill(store, n);
    auto list = readHistory(store, kAddress);
    ViewModel model;
    const bool page = state.range(1) == 2;
    if (page) {
      Json shown = Json::array();
      for (const auto& r : list) shown.push_back(recordJson(r));
      model.set(Member::transactions, std::move(shown));
      model.takePatch();
    }
    std::int64_t at = kStart + n;
    int left = page ? 20 : 200;
    Beat beat;
    guint heartbeat = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
          auto* b = static_cast<Beat*>(data);
          auto now = Clock::now();
          b->longest = std::max(b->longest, now - b->last);
          b->last = now;
          return G_SOURCE_CONTINUE;
        },
        &beat);
    auto step = [&] {
      auto r = record(at++);
      appendRecord(store, kAddress, r);
      if (page) {
        list.insert(list.begin(), r);
        model.insertEntry(Member::transactions, 0, recordJson(r));
        benchmark::DoNotOptimize(model.takePatch());
      }
      return --left > 0;
    };
    using Step = decltype(step);
    guint appender = g_idle_add(
        [](gpointer data) -> gboolean {
          return (*static_cast<Step*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        &step);
    beat.last = Clock::now();
    while (left > 0) g_main_context_iteration(nullptr, TRUE);
    (void)appender;
    g_source_remove(heartbeat);
    state.counters["longest_loop_gap_ms"] =
        std::chrono::duration<double, std::milli>(beat.longest).count();
  }
}
BENCHMARK(BM_HistoryAppendLoopGap)
    ->ArgsProduct({{10, 1000, 10000, 100000}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
