// Unlocking the vault at the default Argon2id cost, against libsodium's crypto_pwhash alone with
// the same cost: the wrapping around it should add nothing that shows (within 1.05x). Peak
// memory of one unlock is measured in a child process of its own, for both.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "wallet/sealed_vault.hpp"

namespace {

using varkesto::wallet::DataKey;

// The child's peak resident memory in MiB while it runs `work` once.
double peakMiB(const std::function<void()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss / 1024.0;
}

void BM_unwrapDataKey(benchmark::State& state) {
  const auto cost = varkesto::wallet::defaultKdfCost();
  const std::string wrapped = varkesto::wallet::wrapDataKey(DataKey::generate(), "pw", cost);
  for (auto _ : state) benchmark::DoNotOptimize(varkesto::wallet::unwrapDataKey(wrapped, "pw"));
  state.counters["peak_MiB"] = peakMiB([&] { varkesto::wallet::unwrapDataKey(wrapped, "pw"); });
}
BENCHMARK(BM_unwrapDataKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cryptoPwhashAlone(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium could not start");
  const auto cost = varkesto::wallet::defaultKdfCost();
  unsigned char salt[crypto_pwhash_SALTBYTES] = {}, out[32];
  auto once = [&] {
    return crypto_pwhash(out, sizeof out, "pw", 2, salt, cost.opslimit, cost.memlimit,
                         crypto_pwhash_ALG_ARGON2ID13);
  };
  for (auto _ : state) benchmark::DoNotOptimize(once());
  state.counters["peak_MiB"] = peakMiB([&] { once(); });
}
BENCHMARK(BM_cryptoPwhashAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
