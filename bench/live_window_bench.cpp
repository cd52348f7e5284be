// Idle CPU of the whole program (window, web view and WebKit's processes) for a minute with a
// saved wallet, with the live refresh on (every 15 s) or off, against an in-process node that
// makes a new block for every question: every refresh reads the balances and scans a block.
// Run under a display: scripts/with-display live_window_bench on|off. The fake node's own work
// is counted in both runs.
#include <gtk/gtk.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host/app.hpp"
#include "host/command_router.hpp"
#include "state/local_store.hpp"
#include "tests/platform/test_server.hpp"
#include "tests/state/temp_dir.hpp"

namespace {

using nlohmann::json;
using varkesto::testing::RecordedRequest;
using varkesto::testing::Reply;

// utime + stime in clock ticks, and the parent, of every process.
struct Proc {
  long ppid = 0;
  double ticks = 0;
};

std::map<long, Proc> processes() {
  std::map<long, Proc> all;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    std::string skip;
    for (int i = 0; i < 9; ++i) rest >> skip;  // pgrp .. cmajflt
    double utime = 0, stime = 0, cutime = 0, cstime = 0;
    rest >> utime >> stime >> cutime >> cstime;
    all[pid] = {ppid, utime + stime + cutime + cstime};
  }
  if (d) closedir(d);
  return all;
}

// CPU seconds of this process and all its descendants.
double treeCpuSeconds() {
  auto all = processes();
  long self = getpid();
  double ticks = 0;
  for (const auto& [pid, p] : all) {
    for (long at = pid; at > 1;) {
      if (at == self) {
        ticks += p.ticks;
        break;
      }
      auto it = all.find(at);
      if (it == all.end()) break;
      at = it->second.ppid;
    }
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string hex(std::uint64_t n) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(n));
  return b;
}

void spinFor(int seconds) {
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

}  // namespace

int main(int argc, char** argv) {
  using namespace varkesto;
  const bool live = argc > 1 && std::strcmp(argv[1], "on") == 0;
  testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "needs a display\n");
    return 1;
  }
  host::CommandRouter router;
  auto saved = router.invoke(
      "save_shard_a",
      json{{"key", "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"}});
  if (!saved.ok) return 1;
  {
    state::LocalStore store(state::defaultDataDirectory());
    store.set(state::kWalletAddressKey, "0x1111111111111111111111111111111111111111");
    store.set(state::kApiKeyKey, "key");
    store.set(state::kShardBAddressKey, "0x2222222222222222222222222222222222222222");
    store.set(state::kShardCAddressKey, "0x4444444444444444444444444444444444444444");
  }
  std::uint64_t head = 1;
  int requests = 0;
  testing::TestServer node([&](const RecordedRequest& r) {
    ++requests;
    json req = json::parse(r.body);
    const std::string method = req["method"];
    json result = nullptr;
    if (method == "eth_blockNumber") result = hex(++head);
    if (method == "eth_getLogs") result = json::array();
    if (method == "eth_getBalance") result = "0xde0b6b3a7640000";
    if (method == "eth_call") result = "0x" + std::string(63, '0') + "1";
    if (method == "eth_gasPrice") result = "0x3b9aca00";
    return Reply{.body = json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", result}}.dump(),
                 .headers = {{"Content-Type", "application/json"}}};
  });
  const std::string nowhere = "http://127.0.0.1:9";
  host::App app(state::Settings{nowhere, node.baseUrl(), nowhere, nowhere, nowhere, nowhere,
                                std::chrono::milliseconds(live ? 15000 : 0)});
  spinFor(8);  // loaded, the splash gone, the history filled
  double before = treeCpuSeconds();
  int requestsBefore = requests;
  spinFor(60);
  std::printf(
      "live refresh %s: %.0f ms CPU per minute (program and WebKit processes), %d node "
      "requests\n",
      live ? "on" : "off", (treeCpuSeconds() - before) * 1000, requests - requestsBefore);
  return 0;
}
