#pragma once
// The wallet service's side of the local chain: deploying accounts through the factory and test
// funds. Transactions go out with eth_sendTransaction from anvil's unlocked funder account.
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/task.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::devstack {

/// A chain request that failed: "{method}: {node message}", or a transaction that reverted.
class ChainError : public std::runtime_error {
 public:
  explicit ChainError(const std::string& message, std::string data = {})
      : std::runtime_error(message), data_(std::move(data)) {}
  /// The revert data the node returned with the error, "" when none.
  const std::string& data() const noexcept { return data_; }

 private:
  std::string data_;
};

struct DevAccounts {
  std::string factory;  ///< ThresholdAccountFactory
  std::string funder;   ///< deploys accounts, sends test ETH, the USDG minter
};

class DevChain {
 public:
  DevChain(std::string rpcUrl, DevAccounts accounts);
  /// The chain's JSON-RPC endpoint.
  const std::string& rpcUrl() const { return rpcUrl_; }

  /// Deploys a ThresholdAccount for the three shards (CREATE2, salt 0) and gives its address in
  /// EIP-55 form; fails with ChainError.
  platform::Task<std::string> deployAccount(std::string shardA, std::string shardB,
                                            std::string shardC);
  /// Sends `wei` test ETH and mints `usdgUnits` (6 decimals) to `address`; fails with ChainError.
  platform::Task<void> fund(std::string address, wallet::Uint256 wei, wallet::Uint256 usdgUnits);
  /// The account's shardA() at the latest block, lower case; fails with ChainError when the
  /// node refuses or answers no address (no account there), with HttpError when it is silent.
  platform::Task<std::string> shardA(std::string account);

 private:
  platform::Task<nlohmann::json> call(std::string method, nlohmann::json params);
  platform::Task<nlohmann::json> sendAndWait(nlohmann::json tx);

  std::string rpcUrl_;
  DevAccounts accounts_;
};

}  // namespace varkesto::devstack
