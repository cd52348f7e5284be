#pragma once
// The dev wallet service: every row of the wallet service contract under /v1/, /health, and
// the test controls under /dev/. Answers are JSON; every refusal is non-2xx with {"error": ...}.
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "devstack/wallet_service/bundler_client.hpp"
#include "devstack/wallet_service/credential_check.hpp"
#include "devstack/wallet_service/dev_chain.hpp"
#include "devstack/wallet_service/http_server.hpp"
#include "devstack/wallet_service/service_store.hpp"
#include "platform/task.hpp"

namespace varkesto::devstack {

/// How long after a recovery co-signing the lookup may hand out the apiKey (once, and only when
/// the chain shows the co-signed rotation executed).
inline constexpr std::time_t kCredentialWindowSeconds = 300;
/// How often, and how far apart, one lookup asks the chain for that rotation.
inline constexpr int kRotationChecks = 20;
inline constexpr std::chrono::milliseconds kRotationCheckInterval{250};
/// Wrong recovery codes in a row after which a wallet's recovery is closed for a while.
inline constexpr unsigned kMaxWrongRecoveryCodes = 5;
inline constexpr std::time_t kRecoveryLockoutSeconds = 300;

class WalletService {
 public:
  using Clock = std::function<std::time_t()>;

  /// Where the service sends what it is given.
  struct Peers {
    DevChain& chain;
    BundlerClient& bundler;        ///< bundles at once
    BundlerClient& manualBundler;  ///< holds what it accepts until a test releases it
    std::string priceServiceUrl;   ///< the dev price feed the price control forwards to
  };
  WalletService(
      ServiceStore& store, Peers peers, Clock clock = [] { return std::time(nullptr); });

  /// Answers one request; never throws for bad input (4xx), only for a broken store or chain.
  platform::Task<ServerResponse> handle(ServerRequest request);

 private:
  platform::Task<ServerResponse> registerWallet(const ServerRequest& request);
  ServerResponse cosign(const ServerRequest& request, const std::string& address);
  ServerResponse setupTotp(const ServerRequest& request, const std::string& address);
  ServerResponse confirmTotp(const ServerRequest& request, const std::string& address);
  ServerResponse recover(const ServerRequest& request, const std::string& address);
  platform::Task<ServerResponse> lookup(std::string address);
  ServerResponse credentialChallenge(const std::string& address);
  platform::Task<ServerResponse> reissueCredential(const ServerRequest& request,
                                                   const std::string& address);
  platform::Task<ServerResponse> bundle(const ServerRequest& request);
  platform::Task<ServerResponse> devFund(const ServerRequest& request);
  ServerResponse devBundlerFailures(const ServerRequest& request);
  ServerResponse devBundlerMode(const ServerRequest& request);
  platform::Task<ServerResponse> devPrice(const ServerRequest& request);

  ServiceStore& store_;
  DevChain& chain_;
  BundlerClient& bundler_;
  BundlerClient& manualBundler_;
  std::string priceServiceUrl_;
  Clock clock_;
  /// Lower-case senders whose operations go to the manual bundler.
  std::set<std::string> heldSenders_;
  struct InjectedFailure {
    unsigned remaining = 0;
    unsigned status = 0;
    std::string body;
  };
  /// By lower-case sender address; "" holds failures for any sender. Tests sharing one stack
  /// scope theirs to their own wallet so no other test's submission takes them.
  std::map<std::string, InjectedFailure> bundlerFailures_;
  struct RecoveryAttempts {
    unsigned wrongCodes = 0;
    std::time_t lockedUntil = 0;
  };
  std::map<std::string, RecoveryAttempts> recoveryAttempts_;  ///< by lower-case address
  CredentialChallenges challenges_;
};

}  // namespace varkesto::devstack
