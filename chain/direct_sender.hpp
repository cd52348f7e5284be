#pragma once
// The direct transfer fallback: a plain transaction from the device key's own address, signed
// here and broadcast once to the chain RPC endpoint.
#include <functional>
#include <string>

#include "chain/rpc_transport.hpp"
#include "chain/transaction.hpp"
#include "wallet/private_key.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain {

class DirectSender {
 public:
  /// A sender for `deviceKey` (Shard A) talking through `transport`, which must outlive it.
  DirectSender(const wallet::PrivateKey& deviceKey, RpcTransport& transport);

  /// The device key's address (EIP-55): the sender of every transaction.
  const std::string& address() const { return address_; }

  /// Sends `value` wei to `to`; gives the transaction hash once the node has accepted it.
  /// Fails with ChainError: Invalid "Address "{to}" is invalid." before any request; the node's
  /// refusal of the fill when the call would revert (code 3, "execution reverted", "gas required
  /// exceeds allowance"); any failure of the step-by-step preparation or of the one broadcast.
  platform::Task<std::string> sendTransaction(std::string to, wallet::Uint256 value);

  /// Runs `hook` with the signed transaction's hash just before its broadcast, so a caller can
  /// keep the hash where the node's answer may be lost.
  void setBeforeBroadcast(std::function<void(const std::string& txHash)> hook) {
    beforeBroadcast_ = std::move(hook);
  }

  /// writeContract of the ERC-20 `transfer(to, amount)` on `contract` (USDG); fails likewise,
  /// the contract address being the one checked first.
  platform::Task<std::string> writeContractTransfer(std::string contract, std::string to,
                                                    wallet::Uint256 amount);

 private:
  platform::Task<std::string> send(std::string to, wallet::Uint256 value, wallet::Bytes data);
  platform::Task<std::optional<Transaction>> fill(const Json& call);
  platform::Task<Transaction> prepare(std::string to, wallet::Uint256 value, wallet::Bytes data);

  wallet::PrivateKey key_;
  std::string address_;
  RpcTransport& transport_;
  std::function<void(const std::string&)> beforeBroadcast_;
};

/// `fee` × 1.2 on integers: × 12 ÷ 10, the remainder dropped.
wallet::Uint256 raisedFee(const wallet::Uint256& fee);

}  // namespace varkesto::chain
