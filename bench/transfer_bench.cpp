// One transfer from Confirm to "confirmed" against its floor: the time of its requests before the
// bundler accepted it, the chain's inclusion, and one look that finds it. The peers are the
// controller tests' in-process fakes, each answer after `latency`; the chain includes the
// operation kInclusion after acceptance. Also counted: the requests and the connections they
// took (a connection over HTTPS is a handshake).
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <set>

#include "tests/state/controller_harness.hpp"

namespace {

using namespace varkesto::testing;
using nlohmann::json;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// A block of a chain with sub-second blocks, the bundler bundling at once.
constexpr milliseconds kInclusion{250};
// EntryPoint getNonce(address,uint192): the first request of each look for inclusion.
constexpr std::string_view kGetNonce = "0x35567e1a";

double msSince(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Distinct connections among the requests of `server` from `first` on.
std::size_t connections(const TestServer& server, std::size_t first) {
  std::set<unsigned> ports;
  for (std::size_t i = first; i < server.requests().size(); ++i)
    ports.insert(server.requests()[i].clientPort);
  return ports.size();
}

void BM_TransferAgainstFloor(benchmark::State& state) {
  const milliseconds latency(state.range(0));
  double wall = 0, floor = 0, requests = 0, opened = 0;
  for (auto _ : state) {
    ControllerHarness h;
    std::optional<Steady::time_point> acceptedAt, lookAt;
    for (auto& [name, route] : h.service)
      route = [route, latency](const RecordedRequest& r) {
        Reply reply = route(r);
        reply.delay = latency;
        return reply;
      };
    auto accept = h.service["POST /v1/bundler/userop"];
    h.service["POST /v1/bundler/userop"] = [&, accept](const RecordedRequest& r) {
      acceptedAt = Steady::now();
      return accept(r);
    };
    auto included = h.node["eth_getLogs"];
    h.node["eth_getLogs"] = [&, included](const json& params) {
      if (!acceptedAt || Steady::now() - *acceptedAt < kInclusion)
        return NodeAnswer{.result = json::array()};
      return included(params);
    };
    auto call = h.node["eth_call"];
    h.node["eth_call"] = [&, call](const json& params) {
      if (acceptedAt && params[0].value("data", "").starts_with(kGetNonce)) lookAt = Steady::now();
      return call(params);
    };
    for (auto& [name, method] : h.node)
      method = [method, latency](const json& params) {
        NodeAnswer answer = method(params);
        answer.delay = latency;
        return answer;
      };
    h.startWithWallet();
    h.action("openSend");
    h.setField("selectedAsset", "ETH");
    h.setField("sendRecipient", kRecipient);
    h.setField("sendAmount", "0.5");
    const std::size_t serviceFrom = h.serviceServer.requests().size(),
                      nodeFrom = h.nodeServer.requests().size();
    const auto began = Steady::now();
    h.action("confirmTransfer");
    auto confirmed = [&] {
      auto list = h.model()["transactions"];
      return !list.empty() && list[0]["status"] == "confirmed";
    };
    while (!confirmed()) g_main_context_iteration(nullptr, TRUE);
    const auto ended = Steady::now();
    state.SetIterationTime(msSince(began, ended) / 1e3);
    if (!acceptedAt || !lookAt) {
      state.SkipWithError("the transfer was never accepted or looked for");
      break;
    }
    wall += msSince(began, ended);
    floor += msSince(began, *acceptedAt) + static_cast<double>(kInclusion.count()) +
             msSince(*lookAt, ended);
    requests += static_cast<double>(h.serviceServer.requests().size() - serviceFrom +
                                    h.nodeServer.requests().size() - nodeFrom);
    opened += static_cast<double>(connections(h.serviceServer, serviceFrom) +
                                  connections(h.nodeServer, nodeFrom));
    h.settle();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = wall / n;
  state.counters["floor_ms"] = floor / n;
  state.counters["wall_per_floor"] = wall / floor;
  state.counters["requests"] = requests / n;
  state.counters["connections"] = opened / n;
}
// Arg: each peer's latency in ms (0: loopback; 20: a peer across the country).
BENCHMARK(BM_TransferAgainstFloor)
    ->Arg(0)
    ->Arg(20)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
