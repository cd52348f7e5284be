#pragma once
// The direct transfer fallback: a plain transaction from the device key's own address, signed
// here and broadcast once to the chain RPC endpoint.
#include <optional>
#include <string>

#include "chain/rpc_transport.hpp"
#include "chain/transaction.hpp"
#include "wallet/private_key.hpp"
#include "wallet/uint256.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::chain {

/// A transaction signed by the device key and not yet broadcast.
struct SignedTransaction {
  std::string raw;                ///< the signed transaction, "0x" hex
  std::string hash;               ///< keccak256 of raw: the hash the chain will know it by
  std::string from;               ///< the device key's address (EIP-55)
  wallet::Uint256 nonce;          ///< the sender's transaction count it takes
  wallet::Uint256 maxCostWei{0};  ///< gas limit × maxFeePerGas: the most it may cost its sender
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

  // handleOps from the device key: the smart account's own operation, with no bundler.
  //
  // Who pays what: the device key pays this transaction's gas. The account pays the EntryPoint's
  // prefund from its balance (or its deposit there), and the EntryPoint pays the operation's gas
  // cost to the beneficiary, which is the device key: with the transaction priced at the
  // operation's own fees, that gives most of its cost back. The leftover prefund stays as the
  // account's deposit in the EntryPoint.

  /// Sends handleOps([op], device key) to `entryPoint` as an EIP-1559 transaction with the
  /// operation's maxFeePerGas and maxPriorityFeePerGas and a gas limit of eth_estimateGas plus a
  /// quarter; gives the transaction hash once the node has accepted it. Fails with
  /// UnfundedDeviceKey before anything is signed when the device key holds less than gas limit
  /// times maxFeePerGas; with the node's refusal of the estimate when handleOps would revert
  /// (e.g. "AA24 signature error"); as encodeHandleOpsCallData (WalletError) for an unsigned
  /// operation; or as the broadcast.
  platform::Task<std::string> sendHandleOps(std::string entryPoint, wallet::UserOperation op);
  /// The transaction sendHandleOps would broadcast, prepared and signed; nothing leaves, so a
  /// caller can keep its hash first. Fails like sendHandleOps before its broadcast.
  platform::Task<SignedTransaction> signHandleOps(std::string entryPoint, wallet::UserOperation op);

 private:
  platform::Task<SignedTransaction> sign(std::string to, wallet::Uint256 value, wallet::Bytes data);
  platform::Task<std::optional<Transaction>> fill(const Json& call);
  platform::Task<Transaction> prepare(std::string to, wallet::Uint256 value, wallet::Bytes data);

  wallet::PrivateKey key_;
  std::string address_;
  RpcTransport& transport_;
  std::optional<double> feedGasPriceWei_;
};

/// The device key holds too little ETH for the handleOps transaction's gas. Kind Invalid.
class UnfundedDeviceKey : public ChainError {
 public:
  UnfundedDeviceKey(std::string address, wallet::Uint256 neededWei, wallet::Uint256 heldWei);
  /// The device key's address (EIP-55): the one to fund.
  const std::string& address() const noexcept { return address_; }
  /// The most the transaction may cost: its gas limit times its maxFeePerGas.
  const wallet::Uint256& neededWei() const noexcept { return needed_; }
  /// What the device key held when it was read.
  const wallet::Uint256& heldWei() const noexcept { return held_; }

 private:
  std::string address_;
  wallet::Uint256 needed_, held_;
};

/// The gas fields for an operation that sendHandleOps sends: callGasLimit the node's estimate of
/// the account's call from the EntryPoint (estimateAccountCallGas; it counts the 21,000 and the
/// call data of a transaction that the inner call never pays: that is its margin),
/// verificationGasLimit kept (150,000 by default: two ecrecovers, three owner reads and the
/// prefund payment use about a fifth), preVerificationGas chosenPreVerificationGas (it pays the
/// device key back the transaction's own overhead), and the fees userOpFees of the network's now.
/// Fails with ChainError as the estimate and getNetworkFees.
platform::Task<wallet::UserOperation> withHandleOpsGas(RpcTransport& transport,
                                                       std::string entryPoint,
                                                       wallet::UserOperation op);

/// `fee` × 1.2 on integers: × 12 ÷ 10, the remainder dropped.
wallet::Uint256 raisedFee(const wallet::Uint256& fee);

}  // namespace varkesto::chain
