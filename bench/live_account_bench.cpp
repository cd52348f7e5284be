// The live account's cost: a log scan of 100,000 blocks holding 1,000 incoming transfers (time,
// requests, memory growth), and the controller's idle CPU with the live refresh on and off
// against a node that makes a new block for every question (the worst case: every refresh reads
// the balances and scans).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "state/local_store.hpp"
#include "state/log_scan.hpp"
#include "state/wallet_controller.hpp"
#include "tests/platform/test_server.hpp"
#include "tests/state/memory_host.hpp"
#include "tests/state/temp_dir.hpp"
#include "wallet/constants.hpp"

namespace {

using namespace varkesto::state;
using nlohmann::json;
using varkesto::testing::RecordedRequest;
using varkesto::testing::Reply;
using varkesto::testing::TestServer;

constexpr const char* kAddress = "0x1111111111111111111111111111111111111111";
constexpr std::uint64_t kBlocks = 100'000, kEvery = 100;  // 1,000 transfers

std::string hex(std::uint64_t n) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(n));
  return b;
}

std::uint64_t quantity(const json& v) {
  return std::stoull(v.get<std::string>(), nullptr, 16);
}

// A node whose head is `head()`; Transfer logs to the wallet every kEvery blocks.
Reply node(const RecordedRequest& r, const std::function<std::uint64_t()>& head) {
  json req = json::parse(r.body);
  json result;
  const std::string method = req["method"];
  if (method == "eth_blockNumber") {
    result = hex(head());
  } else if (method == "eth_getLogs") {
    auto from = quantity(req["params"][0]["fromBlock"]), to = quantity(req["params"][0]["toBlock"]);
    result = json::array();
    for (std::uint64_t b = (from + kEvery - 1) / kEvery * kEvery; b <= to; b += kEvery) {
      if (b == 0) continue;
      char value[65], hash[65];
      std::snprintf(value, sizeof value, "%064llx", 1'000'000ULL);
      std::snprintf(hash, sizeof hash, "%064llx", static_cast<unsigned long long>(b));
      result.push_back({{"topics",
                         {varkesto::chain::kTransferTopic,
                          "0x0000000000000000000000005555555555555555555555555555555555555555",
                          "0x0000000000000000000000001111111111111111111111111111111111111111"}},
                        {"data", std::string("0x") + value},
                        {"blockNumber", hex(b)},
                        {"transactionHash", std::string("0x") + hash},
                        {"logIndex", "0x0"}});
    }
  } else if (method == "eth_getBlockByNumber") {
    result = {{"timestamp", hex(1'700'000'000 + quantity(req["params"][0]))}};
  } else if (method == "eth_getBalance") {
    result = "0xde0b6b3a7640000";
  } else if (method == "eth_call") {
    result = "0x" + std::string(63, '0') + "1";
  } else if (method == "eth_gasPrice") {
    result = "0x3b9aca00";
  } else {
    return {.body = json{{"jsonrpc", "2.0"},
                         {"id", req["id"]},
                         {"error", {{"code", -32601}, {"message", "no"}}}}
                        .dump()};
  }
  return {.body = json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", result}}.dump(),
          .headers = {{"Content-Type", "application/json"}}};
}

void storeWallet(LocalStore& store, varkesto::testing::MemoryHost& host) {
  host.vault = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  store.set(kWalletAddressKey, kAddress);
  store.set(kApiKeyKey, "key");
  store.set(kShardBAddressKey, "0x2222222222222222222222222222222222222222");
  store.set(kShardCAddressKey, "0x4444444444444444444444444444444444444444");
}

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs the main loop, sleeping between its events, for `seconds`.
void runFor(int seconds) {
  bool done = false;
  g_timeout_add_seconds(
      static_cast<guint>(seconds),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

void BM_LogScan100kBlocks1kTransfers(benchmark::State& state) {
  for (auto _ : state) {
    varkesto::testing::TempDir dir;
    LocalStore store(dir.path());
    varkesto::testing::MemoryHost host;
    storeWallet(store, host);
    TestServer chain([](const RecordedRequest& r) { return node(r, [] { return kBlocks; }); });
    const std::string nowhere = "http://127.0.0.1:1";
    long rssBefore = maxRssKb();
    auto started = std::chrono::steady_clock::now();
    std::size_t records = 0;
    {
      WalletController controller({nowhere, chain.baseUrl(), nowhere, nowhere, nowhere, nowhere,
                                   std::chrono::milliseconds(0)},
                                  host, host, store);
      controller.start();
      while (readLogScanStart(store, kAddress).value_or(0) <= kBlocks)
        g_main_context_iteration(nullptr, TRUE);
      records = readHistory(store, kAddress).size();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int ranges = 0;
    for (const auto& r : chain.requests()) ranges += json::parse(r.body)["method"] == "eth_getLogs";
    state.counters["records"] = static_cast<double>(records);
    state.counters["log_requests"] = ranges;
    state.counters["requests"] = static_cast<double>(chain.requests().size());
    state.counters["scan_s"] = seconds;
    state.counters["max_rss_growth_kib"] = static_cast<double>(maxRssKb() - rssBefore);
    state.counters["history_bytes"] =
        static_cast<double>(store.get(historyKey(kAddress)).value_or("").size());
  }
}
BENCHMARK(BM_LogScan100kBlocks1kTransfers)->Iterations(1)->Unit(benchmark::kSecond);

// CPU of a minute with a saved wallet, the refresh every 15 s (arg 1) or off (arg 0); the
// in-process fake node's own work is counted too, so the "on" figure is an upper bound.
void BM_IdleCpuPerMinute(benchmark::State& state) {
  for (auto _ : state) {
    varkesto::testing::TempDir dir;
    LocalStore store(dir.path());
    varkesto::testing::MemoryHost host;
    storeWallet(store, host);
    std::uint64_t head = 1;
    TestServer chain([&](const RecordedRequest& r) { return node(r, [&] { return ++head; }); });
    const std::string nowhere = "http://127.0.0.1:1";
    WalletController controller({nowhere, chain.baseUrl(), nowhere, nowhere, nowhere, nowhere,
                                 std::chrono::milliseconds(state.range(0) ? 15000 : 0)},
                                host, host, store);
    controller.start();
    runFor(3);  // the saved wallet loaded and its history filled
    double before = cpuMs();
    runFor(60);
    state.counters["cpu_ms_per_min"] = cpuMs() - before;
    state.counters["node_requests"] = static_cast<double>(chain.requests().size());
  }
}
BENCHMARK(BM_IdleCpuPerMinute)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
