// The controller's cost per history size: the bytes a clock tick sends to the page (it must not
// grow with the history) and the cost of recording one transfer (its row, and the page's entry).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "state/history_list.hpp"
#include "state/local_store.hpp"
#include "state/wallet_controller.hpp"
#include "tests/state/memory_host.hpp"
#include "tests/state/temp_dir.hpp"

namespace {

using namespace varkesto::state;

constexpr const char* kAddress = "0x1111111111111111111111111111111111111111";

// Builds n records, oldest first, each one millisecond after the last. The id carries the
// timestamp, so ids stay distinct although the hash repeats: n = 3 gives tx-1700000000000 to
// tx-1700000000002.
std::vector<TransactionRecord> history(int n) {
  std::vector<TransactionRecord> list;
  for (int i = 0; i < n; ++i)
    list.push_back({.id = "tx-" + std::to_string(1700000000000 + i),
                    .hash = "0x" + std::string(64, 'a'),
                    .counterparty = "0x3333333333333333333333333333333333333333",
                    .amount = "0.5",
                    .asset = "ETH",
                    .timestamp = 1700000000000 + i});
  return list;
}

void BM_ClockTickPatchBytes(benchmark::State& state) {
  varkesto::testing::TempDir dir;
  LocalStore store(dir.path());
  varkesto::testing::MemoryHost host;
  host.vault = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  // The wallet's entries and its history are stored before the controller is built, so start-up
  // already runs against a history of the size under test.
  store.set(kWalletAddressKey, kAddress);
  store.set(kApiKeyKey, "key");
  store.set(kShardBAddressKey, "0x2222222222222222222222222222222222222222");
  store.set(kShardCAddressKey, "0x4444444444444444444444444444444444444444");
  store.set(historyKey(kAddress), historyText(history(static_cast<int>(state.range(0)))));
  // Every service address is a loopback port, so the run depends on no real server.
  const std::string nowhere = "http://127.0.0.1:1";
  WalletController controller({nowhere, nowhere, nowhere, nowhere, nowhere, nowhere}, host, host,
                              store);
  std::vector<std::string> patches;
  controller.setPatchSink([&](const std::string& p) { patches.push_back(p); });
  controller.start();
  // Start-up work is drained first, until the controller is idle and no event source is ready, so
  // that the timed loop doesn't begin with its patches.
  while (!controller.idle() || g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, TRUE);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Emptying the list makes front() the first patch sent after this point. The elapsed time is
    // mostly waiting, so the byte count is the figure to read.
    patches.clear();
    while (patches.empty()) g_main_context_iteration(nullptr, TRUE);  // the next tick
    bytes = patches.front().size();
  }
  state.counters["patch_bytes"] = static_cast<double>(bytes);
}
// The count is fixed because each pass sleeps until a patch comes. Left to itself, the library
// goes by CPU time, which a sleeping loop hardly uses, and would repeat far too often.
BENCHMARK(BM_ClockTickPatchBytes)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The store transaction, the list in memory and the page's patch, as recordNew makes them: the
// look for an identical operation, the page receiving the new entry alone.
void BM_RecordTransfer(benchmark::State& state) {
  varkesto::testing::TempDir dir;
  LocalStore store(dir.path());
  ViewModel model;
  store.set(historyKey(kAddress), historyText(history(static_cast<int>(state.range(0)))));
  RecordList list = recordList(readHistory(store, kAddress));
  std::unordered_set<std::string> keys;
  Json shown = Json::array();
  for (const auto& r : list) {
    keys.insert(operationKey(r));
    shown.push_back(recordJson(r));
  }
  model.set(Member::transactions, std::move(shown));
  // Discards the patch holding the whole seeded list; otherwise the first timed patch would carry
  // it too.
  model.takePatch();
  // Starts above every seeded timestamp (at most 1700000099999), so no new id repeats a stored
  // one.
  std::int64_t at = 1800000000000;
  std::size_t bytes = 0;
  for (auto _ : state) {
    ++at;
    // The hash keeps its full length while differing each pass: 51 letters and the 13 digits of
    // the time make 64.
    TransactionRecord record{.id = "tx-" + std::to_string(at),
                             .hash = "0x" + std::string(51, 'c') + std::to_string(at),
                             .counterparty = "0x3333333333333333333333333333333333333333",
                             .amount = "1",
                             .asset = "USDG",
                             .timestamp = at,
                             .status = std::string(kPending)};
    // The list is walked only when the set already holds the key, so a new operation costs one
    // lookup here.
    if (keys.count(operationKey(record)))
      for (const auto& r : list) benchmark::DoNotOptimize(operationKey(r));
    appendRecord(store, kAddress, record);
    // The new record goes to the front, matching index 0 in the model below. List, set and store
    // keep growing, so the argument is only the starting size.
    list.insert(list.begin(), record);
    keys.insert(operationKey(record));
    model.insertEntry(Member::transactions, 0, recordJson(record));
    // Taken every pass, so entries don't pile up in one patch; the counter reports the last pass.
    bytes = model.takePatch().size();
  }
  state.counters["patch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RecordTransfer)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
