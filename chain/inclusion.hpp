#pragma once
// Whether the chain has included a transfer, and how it went: the EntryPoint's
// UserOperationEvent for a user operation (ERC-4337), the receipt for a plain transaction.
#include <cstdint>
#include <optional>
#include <string>

#include "chain/rpc_transport.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain {

/// An included transfer: its success, and a failure's reason where the chain gives one.
struct Inclusion {
  bool success = false;
  std::string reason{};  ///< empty when the chain gives none (always on success)
  /// The block that holds it, as the node named it; nullopt (and "") when the node did not say.
  std::optional<std::uint64_t> block{};
  std::string blockHash{};
  /// The transaction that carried it (for a user operation the bundle's), "" when not named.
  std::string transactionHash{};
  /// What it cost in wei: the event's actualGasCost, or the receipt's gasUsed x
  /// effectiveGasPrice; nullopt when the receipt does not say.
  std::optional<wallet::Uint256> feeCharged{};
  bool operator==(const Inclusion&) const = default;
};

/// "eth_getLogs" from `fromBlock` (a quantity) to "latest" on `entryPoint` for
/// UserOperationEvent(userOpHash = `opHash`):
/// nullopt when there is none (logs of another contract, another event or operation, and removed
/// logs do not count; of several, the newest); else its `success` flag, its actualGasCost, its
/// block and transaction (the log's "blockNumber", "blockHash" and "transactionHash" when
/// readable), and for a failed call the
/// reason of the UserOperationRevertReason event of that hash (Error(string) decoded, other data as
/// hex). Fails with the transport's ChainError, or Invalid "Invalid log in result: ..." for a log
/// whose data is not the event's.
platform::Task<std::optional<Inclusion>> findUserOperation(RpcTransport& transport,
                                                           std::string entryPoint,
                                                           std::string opHash,
                                                           std::string fromBlock = "0x0");

/// "eth_getTransactionReceipt" [txHash]: nullopt while the node has none (null result); else
/// success exactly when "status" is "0x1", the block as the receipt names it, `txHash` as the
/// transaction and "gasUsed" x "effectiveGasPrice" as the fee when both are quantities. Fails
/// with the transport's ChainError.
platform::Task<std::optional<Inclusion>> findTransaction(RpcTransport& transport,
                                                         std::string txHash);

/// The readable form of revert data: the message of Error(string), "" for no data, else the hex.
std::string revertReasonText(const std::string& dataHex);

}  // namespace varkesto::chain
