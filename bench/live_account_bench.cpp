// The live account's cost: a log scan of 100,000 blocks holding 1,000 incoming transfers, alone
// and with one block of 15,000 more (time, requests, memory, and the longest the main loop was
// kept from running: between two 1 ms heartbeats and between two clock patches), and the
// controller's idle CPU with the live refresh on and off against a node that makes a new block
// for every question (the worst case: every refresh reads the balances and scans).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "state/history_list.hpp"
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
constexpr std::uint64_t kHugeBlock = 50'050, kHugeLogs = 15'000;

std::string hex(std::uint64_t n) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(n));
  return b;
}

std::uint64_t quantity(const json& v) {
  return std::stoull(v.get<std::string>(), nullptr, 16);
}

// One Transfer log to the wallet, as text (the node's answers are large: no JSON tree for them).
void appendLog(std::string& out, std::uint64_t block, std::uint64_t index) {
  char text[640];
  std::snprintf(text, sizeof text,
                R"({"address":"%s","topics":["%s",)"
                R"("0x0000000000000000000000005555555555555555555555555555555555555555",)"
                R"("0x0000000000000000000000001111111111111111111111111111111111111111"],)"
                R"("data":"0x%064llx","blockNumber":"0x%llx","transactionHash":"0x%064llx",)"
                R"("logIndex":"0x%llx","removed":false})",
                std::string(varkesto::wallet::kUsdgAddress).c_str(),
                varkesto::chain::kTransferTopic, 1'000'000ULL,
                static_cast<unsigned long long>(block), static_cast<unsigned long long>(block),
                static_cast<unsigned long long>(index));
  if (out.back() != '[') out += ',';
  out += text;
}

// A node whose head is `head()`; Transfer logs to the wallet every kEvery blocks, and kHugeLogs
// of them in kHugeBlock when `huge`.
Reply node(const RecordedRequest& r, const std::function<std::uint64_t()>& head,
           bool huge = false) {
  json req = json::parse(r.body);
  json result;
  const std::string method = req["method"];
  if (method == "eth_blockNumber") {
    result = hex(head());
  } else if (method == "eth_getLogs") {
    auto from = quantity(req["params"][0]["fromBlock"]), to = quantity(req["params"][0]["toBlock"]);
    std::string logs = "[";
    for (std::uint64_t b = (from + kEvery - 1) / kEvery * kEvery; b <= to; b += kEvery)
      if (b != 0) appendLog(logs, b, 0);
    if (huge && from <= kHugeBlock && kHugeBlock <= to)
      for (std::uint64_t i = 0; i < kHugeLogs; ++i) appendLog(logs, kHugeBlock, i + 1);
    logs += "]";
    return {.body = R"({"jsonrpc":"2.0","id":)" + req["id"].dump() + R"(,"result":)" + logs + "}",
            .headers = {{"Content-Type", "application/json"}}};
  } else if (method == "eth_getBlockByNumber") {
    result = {{"timestamp", hex(1'700'000'000 + quantity(req["params"][0]))}};
  } else if (method == "eth_getCode") {
    result = "0x6001";  // made at block 0: the scan covers every block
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

// The fake node on a thread and main context of its own, as a real node is another process: its
// work is not the wallet's main loop's.
class NodeThread {
 public:
  explicit NodeThread(bool huge) {
    std::atomic<bool> ready = false;
    thread_ = std::thread([this, huge, &ready] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      {
        TestServer server([huge](const RecordedRequest& r) {
          return node(
              r, [] { return kBlocks; }, huge);
        });
        url_ = server.baseUrl();
        ready = true;
        while (!stop_) g_main_context_iteration(context, FALSE), std::this_thread::yield();
        for (const auto& r : server.requests()) {
          ++requests_;
          logRequests_ += r.body.find("eth_getLogs") != std::string::npos;
        }
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    while (!ready) std::this_thread::yield();
  }
  ~NodeThread() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& url() const { return url_; }
  int requests() const { return requests_; }
  int logRequests() const { return logRequests_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::string url_;
  int requests_ = 0, logRequests_ = 0;
};

using Clock = std::chrono::steady_clock;

// Arg 0: 100,000 blocks with 1,000 transfers; arg 1: the same and one block of 15,000 more.
void BM_LogScan100kBlocks1kTransfers(benchmark::State& state) {
  for (auto _ : state) {
    varkesto::testing::TempDir dir;
    LocalStore store(dir.path());
    varkesto::testing::MemoryHost host;
    storeWallet(store, host);
    NodeThread chain(state.range(0) != 0);
    const std::string nowhere = "http://127.0.0.1:1";
    long rssBefore = maxRssKb();
    auto started = Clock::now();
    std::size_t records = 0;
    // The main loop's pulse: a 1 ms timer, and the controller's clock patches.
    struct Pulse {
      Clock::time_point last = Clock::now();
      Clock::duration longest{};
    } beat, clock;
    auto pulse = [](Pulse& p) {
      auto now = Clock::now();
      p.longest = std::max(p.longest, now - p.last);
      p.last = now;
    };
    guint heartbeat = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pulse*>(data);
          auto now = Clock::now();
          p->longest = std::max(p->longest, now - p->last);
          p->last = now;
          return G_SOURCE_CONTINUE;
        },
        &beat);
    {
      WalletController controller(
          {nowhere, chain.url(), nowhere, nowhere, nowhere, nowhere, std::chrono::milliseconds(0)},
          host, host, store);
      controller.setPatchSink([&](const std::string& patch) {
        if (patch.find("utcClock") != std::string::npos) pulse(clock);
      });
      controller.start();
      // A scan adds at most kMaxReceivesPerScan rows; the benchmark's head stays, so one scan.
      while (readLogScanStart(store, kAddress).value_or(0) <= kBlocks)
        g_main_context_iteration(nullptr, TRUE);
      records = readHistory(store, kAddress).size();
      controller.setPatchSink(nullptr);
    }
    g_source_remove(heartbeat);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    chain.finish();
    auto ms = [](Clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    state.counters["records"] = static_cast<double>(records);
    state.counters["log_requests"] = chain.logRequests();
    state.counters["requests"] = chain.requests();
    state.counters["scan_s"] = seconds;
    state.counters["longest_loop_gap_ms"] = ms(beat.longest);
    state.counters["longest_clock_patch_gap_ms"] = ms(clock.longest);
    state.counters["max_rss_growth_kib"] = static_cast<double>(maxRssKb() - rssBefore);
    state.counters["peak_rss_kib"] = static_cast<double>(maxRssKb());
    state.counters["history_bytes"] =
        static_cast<double>(storedHistoryText(store, kAddress).size());
  }
}
BENCHMARK(BM_LogScan100kBlocks1kTransfers)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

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
