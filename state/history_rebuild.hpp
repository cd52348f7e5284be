#pragma once
// A recovered wallet's sends, rebuilt from the chain: the EntryPoint's UserOperationEvents with
// the account as sender, and the handleOps input of each one's transaction read back into the
// transfers its operation made. The pure steps are here beside the one task that asks the node.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_reader.hpp"
#include "chain/rpc_transport.hpp"
#include "platform/task.hpp"
#include "state/log_scan.hpp"
#include "state/transaction_record.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {

class LocalStore;

/// What one "eth_getLogs" of the rebuild asks for: UserOperationEvents of `entryPoint` with
/// `sender` as the sender topic in the blocks from..through.
struct OperationEventFilter {
  std::string entryPoint;
  std::string sender;
  std::uint64_t from = 0;
  std::uint64_t through = 0;
};

/// One UserOperationEvent as the rebuild uses it (hashes and the sender in lower case).
struct OperationEvent {
  std::string opHash;
  std::string sender;
  wallet::Uint256 nonce{0};
  bool success = false;
  std::string transactionHash;
  std::uint64_t blockNumber = 0;
};

/// One transfer an operation made: `amount` in the asset's smallest unit.
struct DecodedSend {
  std::string to;
  std::string asset;  ///< "ETH" or "USDG"
  wallet::Uint256 amount{0};
  bool operator==(const DecodedSend&) const = default;
};

/// The filter object for `filter`: {"address", "fromBlock", "toBlock", "topics":
/// [UserOperationEvent, null, `sender` as a 32-byte word]}.
chain::Json operationEventsFilter(const OperationEventFilter& filter);

/// `log` as an OperationEvent when it is exactly what `filter` asked for: the EntryPoint's
/// address, the event's topic, four topics with the sender second, 128 bytes of data with a
/// success flag of 0 or 1, a block in the range, not removed, a 32-byte transaction hash. Else
/// nullopt, and the reason in `why` when given. Never throws.
std::optional<OperationEvent> checkedOperationEvent(const chain::Json& log,
                                                    const OperationEventFilter& filter,
                                                    std::string* why = nullptr);

/// The logs of a result that checkedOperationEvent keeps, in the node's order; one line on
/// stderr when it drops any, as the log scan writes it. Never throws.
std::vector<OperationEvent> checkedOperationEvents(const chain::Json& result,
                                                   const OperationEventFilter& filter);

/// The transfers in the call data of an account operation: execute(target, value, data) is a
/// USDG transfer when target is `usdg` and data is transfer(to, amount), else an ETH send of
/// value to target; executeBatch gives one transfer per call; any other call gives none. Fails
/// with WalletError "ABI data is malformed: ..." for an execute or executeBatch it cannot read.
std::vector<DecodedSend> decodeAccountCall(std::span<const std::uint8_t> callData,
                                           std::string_view usdg);

/// The call data of the operation in a handleOps `input` whose sender is `sender` and nonce is
/// `nonce`; nullopt when none is. Fails with WalletError "ABI data is malformed: ..." for an
/// input that is not a readable handleOps call.
std::optional<wallet::Bytes> operationCallData(std::span<const std::uint8_t> input,
                                               std::string_view sender,
                                               const wallet::Uint256& nonce);

/// The history record of the `index`th transfer of `event`'s operation: id "op-" + hash + "-" +
/// index, its hash, a confirmed send tracking the operation, the amount in the asset's decimals,
/// the block's time.
TransactionRecord rebuiltSendRecord(const OperationEvent& event, const DecodedSend& send,
                                    std::size_t index, std::int64_t blockTimeMs);

/// The records of `found` whose hash no record of `history` has. Never throws.
std::vector<TransactionRecord> notYetHeld(const std::vector<TransactionRecord>& history,
                                          const std::vector<TransactionRecord>& found);

/// "varkesto_history_rebuilt_" + `address` in lower case: "1" once the sends were rebuilt.
std::string historyRebuiltKey(std::string_view address);
/// "varkesto_history_rebuild_from_" + `address` in lower case: while the rebuild is owed, the
/// first block it has still to read (decimal; "0": from the account's creation).
std::string historyRebuildFromKey(std::string_view address);
/// The most blocks one run of the rebuild reads: about a hundred requests for the logs, so that
/// a long-lived account's rebuild never holds the node for long; the rest follows next run.
inline constexpr std::uint64_t kRebuildBlocksPerRun = 100 * kLogRange;
/// Notes the rebuild of `address` as owed (unless it completed): it runs until it completes.
void oweHistoryRebuild(LocalStore& store, std::string_view address);
/// True while the rebuild of `address` is owed and not completed. Never throws (false when the
/// store cannot be read).
bool historyRebuildOwed(LocalStore& store, std::string_view address);

/// The send records of `sender`'s successful operations in the blocks from..head, read in
/// ranges of at most kLogRange blocks (a refused range is asked again in halves). An operation
/// whose transaction cannot be read gives no row and one line on stderr. nullopt when `wanted`
/// (given) says no more between requests. Fails with the node's ChainError.
platform::Task<std::optional<std::vector<TransactionRecord>>> rebuildSends(
    chain::RpcTransport& transport, chain::ChainReader& reader, std::string sender,
    std::uint64_t from, std::uint64_t head, std::function<bool()> wanted = {});

/// What the one rebuild of a recovered wallet works with.
struct HistoryRebuild {
  LocalStore& store;
  chain::RpcTransport& transport;
  chain::ChainReader& reader;
  std::string address;
  std::function<bool()> wanted;  ///< false once the wallet is gone or the controller closes
  std::function<void(const std::vector<TransactionRecord>&)> show;  ///< the records added
};

/// One run of the rebuild, unless it completed once (historyRebuiltKey): the sends from where
/// the last run stopped (historyRebuildFromKey), else the account's creation block (stored, or
/// found and stored), through at most kRebuildBlocksPerRun blocks towards the head, added to the
/// stored history where no record has their hash, then `show` of the records added when any was.
/// Short of the head, the next block is stored and one line on stderr says where the next run
/// goes on; at the head, the key is set. A failure keeps what earlier runs stored and writes one
/// line on stderr: "The history could not be rebuilt: {reason}". Never throws.
platform::Task<void> rebuildHistoryOnce(HistoryRebuild rebuild);

}  // namespace varkesto::state
