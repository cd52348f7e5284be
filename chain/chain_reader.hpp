#pragma once
// Read-only client of Robinhood Chain: balances, contract reads and gas estimates. It holds no
// account and no cache; every operation is one request through the RpcTransport.
#include <cstdint>
#include <string>
#include <vector>

#include "chain/rpc_transport.hpp"
#include "wallet/uint256.hpp"
#include "wallet/user_op_fees.hpp"

namespace varkesto::chain {

/// keccak256("Transfer(address,address,uint256)"): topic 0 of an ERC-20 transfer log.
inline constexpr const char* kTransferTopic =
    "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";

/// One ERC-20 Transfer log, checked against the filter that asked for it.
struct TransferLog {
  std::string transactionHash;  ///< 0x + 64 hex digits
  std::uint64_t blockNumber = 0;
  std::string blockHash;  ///< 0x + 64 lower-case hex digits; "" when the node named none
  std::uint64_t logIndex = 0;
  std::string from;  ///< 0x + 40 lower-case hex digits
  wallet::Uint256 value = 0;
};

class ChainReader {
 public:
  /// Reads through `transport`, which must outlive the reader.
  explicit ChainReader(RpcTransport& transport) : transport_(transport) {}

  /// "eth_getBalance" [address, "latest"]: the balance in wei. Fails with ChainError (the
  /// transport's texts, or Invalid "Invalid quantity in result: ..." for a result that is not
  /// a quantity).
  platform::Task<wallet::Uint256> getBalance(std::string address);

  /// "eth_getCode" [address, "latest"]: true when code is deployed at `address` (a contract).
  /// Fails with ChainError (the transport's texts, or Invalid "Invalid code in result: ..." for
  /// a result that is not hex).
  platform::Task<bool> hasCode(std::string address);

  /// "eth_blockNumber": the newest block's number. Fails like getBalance.
  platform::Task<std::uint64_t> blockNumber();

  /// "eth_getBlockByNumber" [block, false]: the block's time stamp in seconds. Fails with
  /// ChainError Invalid "Invalid block in result: ..." when the node has no such block.
  platform::Task<std::uint64_t> blockTime(std::uint64_t block);

  /// "eth_getLogs" [`filter`]: the logs as the node gave them, unchecked (the caller checks each
  /// against its filter). Fails with ChainError (the node's refusal, e.g. a range it will not
  /// answer, or Invalid "Invalid logs in result: ..." when the result is not an array).
  platform::Task<Json> getLogs(Json filter);

  /// "eth_call" [{"data","to"}, "latest"]: the first 32-byte word of the result as a uint256.
  /// Fails with ChainError Invalid "The call to {to} returned no data ("0x"): ..." when the
  /// result is empty (no contract there, or no return value), or for a result shorter than a word.
  platform::Task<wallet::Uint256> readUint256(std::string to, std::string data);

  /// readContract of the ERC-20 `balanceOf(account)` on `contract`.
  platform::Task<wallet::Uint256> readBalanceOf(std::string contract, std::string owner);

  /// ERC-4337 EntryPoint `getNonce(sender, key)`: the next user operation nonce of `sender`.
  platform::Task<wallet::Uint256> getNonce(std::string entryPoint, std::string sender,
                                           wallet::Uint256 key = 0);

  /// What the chain asks now: "eth_feeHistory" [20, "latest", []] for the base fee (the highest of
  /// the latest 20 blocks' and the next block's; the next block's apart) and
  /// "eth_maxPriorityFeePerGas" for the tip. Fails with ChainError (Invalid for a result without
  /// quantities where they belong).
  platform::Task<wallet::NetworkFees> getNetworkFees();

  /// "eth_estimateGas" [{"from","to","value"}] (no block tag): gas units. `account` and `to`
  /// must pass isAddress, else ChainError Invalid "Address "{address}" is invalid." and nothing
  /// is sent.
  platform::Task<wallet::Uint256> estimateGas(std::string account, std::string to,
                                              wallet::Uint256 value);

  /// estimateContractGas of the ERC-20 `transfer(to, amount)` on `contract`, sent from
  /// `account`: "eth_estimateGas" [{"data","from","to"}]. Address checks as estimateGas.
  platform::Task<wallet::Uint256> estimateTransferGas(std::string contract, std::string to,
                                                      wallet::Uint256 amount, std::string account);

  // Facts of the account read from the chain itself, for moving funds without the service.

  /// "eth_call" shardC() on `account`: the account's Shard C address (EIP-55). Fails like
  /// readUint256.
  platform::Task<std::string> readShardC(std::string account);

  /// Keccak-256 of "eth_getCode" [address, "latest"] as "0x" and 64 hex digits. Fails with
  /// ChainError Invalid "No contract is deployed at {address}." when it has no code, or "Invalid
  /// code in result: ..." as hasCode.
  platform::Task<std::string> getCodeHash(std::string address);

  /// "eth_estimateGas" [{"data","from":entryPoint,"to":account}]: the gas of the account's call
  /// as the EntryPoint makes it (the account takes calls from it alone). Fails with the node's
  /// refusal when the call reverts; address checks as estimateGas.
  platform::Task<wallet::Uint256> estimateAccountCallGas(std::string entryPoint,
                                                         std::string account, std::string callData);

 private:
  RpcTransport& transport_;
};

/// The refusal of a key that is not the account's Shard C.
inline constexpr const char* kNotShardC =
    "This key is not the wallet's Shard C (the recovery key): nothing was signed.";

/// Compares `shardC` with the account's shardC() on chain (case aside); fails with ChainError
/// Invalid kNotShardC when they differ, or as readShardC.
platform::Task<void> requireShardC(ChainReader& reader, std::string account, std::string shardC);

/// Fails with ChainError Invalid "Address "{address}" is invalid." unless isAddress(address).
void requireAddress(const std::string& address);

/// The quantity `result` (a JSON text), or ChainError Invalid naming the request.
wallet::Uint256 quantityResult(const RpcResult& answer);

}  // namespace varkesto::chain
