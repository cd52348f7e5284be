#pragma once
// The direct transfer fallback: a plain transaction from the device key's own address, signed
// here and broadcast once to the chain RPC endpoint.
#include <optional>
#include <string>

#include "chain/rpc_transport.hpp"
#include "chain/transaction.hpp"
#include "wallet/private_key.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain {

/// A transaction signed by the device key and not yet broadcast.
struct SignedTransaction {
  std::string raw;        ///< the signed transaction, "0x" hex
  std::string hash;       ///< keccak256 of raw: the hash the chain will know it by
  std::string from;       ///< the device key's address (EIP-55)
  wallet::Uint256 nonce;  ///< the sender's transaction count it takes
};

class DirectSender {
 public:
  /// A sender for `deviceKey` (Shard A) talking through `transport`, which must outlive it.
  /// `feedGasPriceWei` is the gas price feed's value: a node's filled fee more than 3 times it,
  /// and 3 times the node's gas price asked again then, is refused (without it, the fill's fees
  /// are not bounded).
  DirectSender(const wallet::PrivateKey& deviceKey, RpcTransport& transport,
               std::optional<double> feedGasPriceWei = std::nullopt);

  /// The device key's address (EIP-55): the sender of every transaction.
  const std::string& address() const { return address_; }

  /// Sends `value` wei to `to`; gives the transaction hash once the node has accepted it.
  /// Fails with ChainError: Invalid "Address "{to}" is invalid." before any request; the node's
  /// refusal of the fill when the call would revert (code 3, "execution reverted", "gas required
  /// exceeds allowance"); Invalid "Refused the node's filled transaction: {why}" when the fill
  /// names another chain id than 4663, another sender than the device key, another recipient,
  /// value or data than the transfer, or a fee above the bound; any failure of the step-by-step
  /// preparation or of the one broadcast.
  platform::Task<std::string> sendTransaction(std::string to, wallet::Uint256 value);

  /// writeContract of the ERC-20 `transfer(to, amount)` on `contract` (USDG); fails likewise,
  /// the contract address being the one checked first.
  platform::Task<std::string> writeContractTransfer(std::string contract, std::string to,
                                                    wallet::Uint256 amount);

  /// The transaction sendTransaction would broadcast, prepared and signed; nothing leaves, so
  /// a caller can keep its hash first. Fails like sendTransaction before its broadcast.
  platform::Task<SignedTransaction> signTransfer(std::string to, wallet::Uint256 value);
  /// The same for writeContractTransfer.
  platform::Task<SignedTransaction> signContractTransfer(std::string contract, std::string to,
                                                         wallet::Uint256 amount);
  /// Broadcasts `transaction` once ("eth_sendRawTransaction"); the node's hash. Fails with the
  /// transport's ChainError, or Invalid "The node accepted the transaction without a hash: ...".
  platform::Task<std::string> broadcast(SignedTransaction transaction);

 private:
  platform::Task<SignedTransaction> sign(std::string to, wallet::Uint256 value, wallet::Bytes data);
  platform::Task<std::optional<Transaction>> fill(const Json& call);
  platform::Task<Transaction> prepare(std::string to, wallet::Uint256 value, wallet::Bytes data);

  wallet::PrivateKey key_;
  std::string address_;
  RpcTransport& transport_;
  std::optional<double> feedGasPriceWei_;
};

/// `fee` × 1.2 on integers: × 12 ÷ 10, the remainder dropped.
wallet::Uint256 raisedFee(const wallet::Uint256& fee);

}  // namespace varkesto::chain
