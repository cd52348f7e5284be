#pragma once
// The wallet service's side of the ERC-4337 bundler: eth_sendUserOperation over JSON-RPC, the
// answer as soon as the bundler has taken the operation into its mempool (or refused it).
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/task.hpp"

namespace varkesto::devstack {

/// The bundler could not be asked: no answer, or an answer that is not JSON-RPC.
class BundlerUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What the bundler said: its user operation hash, or its JSON-RPC "error" member as it sent it.
struct BundlerAnswer {
  std::string userOpHash{};        ///< when accepted
  nlohmann::ordered_json error{};  ///< null when accepted
  bool accepted() const { return error.is_null(); }
};

class BundlerClient {
 public:
  /// `rpcUrl` is the bundler's JSON-RPC route.
  explicit BundlerClient(std::string rpcUrl) : rpcUrl_(std::move(rpcUrl)) {}

  /// eth_sendUserOperation [userOp, entryPoint]; fails with BundlerUnreachable.
  platform::Task<BundlerAnswer> sendUserOperation(nlohmann::ordered_json userOp,
                                                  std::string entryPoint);

 private:
  std::string rpcUrl_;
};

}  // namespace varkesto::devstack
