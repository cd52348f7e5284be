// The controller's intents with fake peers: a vault and a host in memory, a store in a
// temporary directory, every request answered from the input. Checked after each input: no
// device key and no api key reached a patch or standard error, and the vault's key changed only
// when a creation or a recovery succeeded (never over a key that was there).
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "state/local_store.hpp"
#include "state/wallet_controller.hpp"
#include "tests/fuzz/fake_answer.hpp"
#include "tests/state/memory_host.hpp"
#include "tests/state/temp_dir.hpp"

namespace {

using namespace varkesto;
using nlohmann::json;

constexpr const char* kOldKey =
    "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kApiKey = "fuzz-api-key-secret-0042";
constexpr const char* kWallet = "0x1111111111111111111111111111111111111111";
constexpr const char* kShardB = "0x2222222222222222222222222222222222222222";

// Answers that let a flow go on; the input picks them or answers itself.
platform::HttpResponse goodAnswer(const platform::HttpRequest& r) {
  auto ok = [](std::string body) {
    return platform::HttpResponse{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
  };
  if (r.url.find("/api/v3/simple/price") != std::string::npos)
    return ok(R"({"ethereum":{"usd":3000}})");
  if (r.url.ends_with("/v1/wallets") || r.url.find("/v1/wallets/") != std::string::npos) {
    return ok(json{{"address", kWallet},
                   {"shardBAddress", kShardB},
                   {"apiKey", kApiKey},
                   {"chainId", 4663},
                   {"signature", "0x" + std::string(130, '1')},
                   {"secret", "JBSWY3DPEHPK3PXP"},
                   {"otpauthUri", "otpauth://totp/x?secret=J"},
                   {"userOpHash", "0x" + std::string(64, 'a')}}
                  .dump());
  }
  return ok(R"({"jsonrpc":"2.0","id":1,"result":"0x1"})");
}

const char* kIntents[] = {
    R"({"type":"action","name":"createAccount"})",
    R"({"type":"action","name":"resetWallet"})",
    R"({"type":"set","field":"recoverAddress","value":"0x1111111111111111111111111111111111111111"})",
    R"({"type":"set","field":"recoverKey","value":"0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d"})",
    R"({"type":"set","field":"recoverCode","value":"123456"})",
    R"({"type":"action","name":"recoverAccount"})",
    R"({"type":"action","name":"openSend"})",
    R"({"type":"set","field":"sendRecipient","value":"0x3333333333333333333333333333333333333333"})",
    R"({"type":"set","field":"sendAmount","value":"0.1"})",
    R"({"type":"action","name":"reviewTransfer"})",
    R"({"type":"action","name":"confirmTransfer"})",
    R"({"type":"set","field":"backupKeyVisible","value":true})",
    R"({"type":"action","name":"setUpTotp"})",
    R"({"type":"set","field":"pairingCode","value":"123456"})",
    R"({"type":"action","name":"confirmTotpPairing"})",
    R"({"type":"action","name":"refreshBalances"})",
    R"({"type":"set","field":"selectedAsset","value":"ETH"})",
    R"({"type":"snapshot"})",
};

const std::filesystem::path& tempDir() {
  // In memory where there is one: the store syncs every write, which a disk makes slow.
  static const varkesto::testing::TempDir dir(std::filesystem::is_directory("/dev/shm")
                                                  ? std::filesystem::path("/dev/shm")
                                                  : std::filesystem::temp_directory_path());
  return dir.path();
}

// Standard error of one input, in a file.
class CapturedStderr {
 public:
  CapturedStderr() : file_(tempDir() / "stderr.txt") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* f = std::fopen(file_.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  std::string end() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path file_;
  int saved_;
};

bool holds(const std::string& text, std::string_view secret) {
  return !secret.empty() && text.find(secret) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  varkesto::testing::MemoryHost host;
  host.answerOk = false;  // reset never runs: a changed vault then means a creation or a recovery
  const bool hadKey = in.byte() & 1;
  if (hadKey) host.vault = kOldKey;
  const auto before = host.vault;

  // Retry waits (2.5 s for a creation, up to 600 ms for the chain) end at once.
  platform::setInstantSleep(true);
  // Spent input: a plain refusal, never a network failure.
  platform::setFetchFake([&in](const platform::HttpRequest& r) {
    if (in.empty()) return platform::HttpResponse{.status = 400, .body = "spent"};
    std::uint8_t pick = in.byte();
    if (pick < 160) return goodAnswer(r);
    auto answer = fuzz::fakeAnswer(in, false);
    if (answer.status >= 500 || answer.status == 429 || answer.status == 403) answer.status = 400;
    return answer;
  });

  std::string output;
  CapturedStderr captured;
  {
    state::LocalStore store(tempDir());
    store.clear();
    state::WalletController controller({.walletServiceUrl = "http://127.0.0.1:9",
                                        .chainRpcUrl = "http://127.0.0.1:9/rpc",
                                        .explorerUrl = "http://127.0.0.1:9",
                                        .priceServiceUrl = "http://127.0.0.1:9",
                                        .websiteUrl = "http://127.0.0.1:9",
                                        .socialUrl = "http://127.0.0.1:9"},
                                       host, host, store);
    controller.setPatchSink([&](const std::string& patch) { output += patch; });
    controller.start();
    for (int steps = 0; !in.empty() && steps < 32; ++steps) {
      std::uint8_t pick = in.byte();
      if (pick < 200)
        controller.handleIntent(kIntents[pick % std::size(kIntents)]);
      else
        controller.handleIntent(in.line());
      for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
      while (!controller.idle()) g_main_context_iteration(nullptr, TRUE);
    }
    output += controller.snapshot();
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  output += captured.end();
  platform::setFetchFake({});
  platform::setInstantSleep(false);

  // A secret the input itself carries (in an answer echoed in a refusal, say) is no leak.
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto leaked = [&](std::string_view secret) {
    return holds(output, secret) && !holds(input, secret);
  };
  for (const auto& key : {before, host.vault})
    if (key && leaked(key->substr(2))) fuzz::broken("a device key reached the output");
  if (leaked(kApiKey)) fuzz::broken("the api key reached the output");
  if (host.vault != before) {
    bool created = output.find("Account Initialized") != std::string::npos;
    bool recovered = output.find("Wallet Recovered") != std::string::npos;
    if (!created && !recovered) fuzz::broken("the vault changed without a creation or recovery");
    if (hadKey && created) fuzz::broken("a creation wrote over a stored key");
  }
  return 0;
}
