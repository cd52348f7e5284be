#pragma once
// Incoming USDG transfers from the token's Transfer logs: where a wallet's scan resumes, the
// bounded block ranges it asks for, the check of each log against what was asked (a node may
// answer anything), and the "receive" records the logs become.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_reader.hpp"
#include "chain/rpc_transport.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::state {

class LocalStore;

/// The most blocks one "eth_getLogs" asks for; a node that refuses a range gets half of it.
inline constexpr std::uint64_t kLogRange = 10'000;

/// Blocks below a head that went back which the scan reads again: a chain that dropped blocks
/// (a reorganisation, a dev chain's revert) may have replaced the last few below its new head
/// too. Small on purpose; the depth at which the wallet counts a block as final may raise it.
inline constexpr std::uint64_t kRescanDepth = 2;

/// The most logs one range's answer may hold. A range answered with more is asked again in
/// halves; a single block with more is taken in one answer and keeps this many of its transfers.
/// A Transfer log is some 600 bytes of JSON: 1,000 are a fraction of a megabyte, read in a few
/// ms, and far more than a wallet receives honestly in the blocks of one range.
inline constexpr std::size_t kMaxLogsPerRange = 1'000;

/// The most receive rows one scan adds. Each row is stored and shown; the rest comes at the next
/// refresh, from where this one stopped, so a node that plants rows grows the history by at most
/// this many per block it reports. More than one range's worth, so every scan moves on.
inline constexpr std::size_t kMaxReceivesPerScan = 5'000;

/// What one "eth_getLogs" of the scan asks for: Transfer logs of `token` to `to` in the blocks
/// from..through.
struct TransferFilter {
  std::string token;
  std::string to;
  std::uint64_t from = 0;
  std::uint64_t through = 0;
};

/// The filter object "eth_getLogs" takes for `filter`: {"address", "fromBlock", "toBlock",
/// "topics": [Transfer, null, `to` as a 32-byte word]}.
chain::Json transferLogsFilter(const TransferFilter& filter);

/// `log` as a TransferLog when it is exactly what `filter` asked for: the token's address, the
/// Transfer topic, three topics with `to` third (hex compared without case), a well-formed
/// 20-byte sender in topic 1 (its upper 12 bytes zero), 32 bytes of data, a block in the range,
/// not removed, a 32-byte transaction hash and a log index. Else nullopt, and the reason in
/// `why` when given. Never throws.
std::optional<chain::TransferLog> checkedTransferLog(const chain::Json& log,
                                                     const TransferFilter& filter,
                                                     std::string* why = nullptr);

/// The logs of an "eth_getLogs" result that checkedTransferLog keeps, in the node's order. When
/// it drops any, one line on stderr: "Ignored {n} of {m} logs that do not match the filter
/// asked (the first: {reason})". A result that is not an array keeps nothing. Never throws.
std::vector<chain::TransferLog> checkedTransferLogs(const chain::Json& result,
                                                    const TransferFilter& filter);

/// `logs` in the chain's order: by block, then log index.
void sortByPlace(std::vector<chain::TransferLog>& logs);

/// The first `cap` of `logs` (in the chain's order), the transfers of one block kept when it
/// holds more; then one line on stderr: "Block {block} holds {n} transfers to this wallet; kept
/// the first {cap}".
std::vector<chain::TransferLog> cappedBlockLogs(std::vector<chain::TransferLog> logs,
                                                std::uint64_t block,
                                                std::size_t cap = kMaxLogsPerRange);

/// Where a scan that may add `room` more rows stops in `logs` (in the chain's order): how many it
/// keeps, and, when it cannot keep them all, the block of the first one left out, where the next
/// scan resumes (that block is read again; the rows already kept are not added twice).
struct ScanCut {
  std::size_t keep = 0;
  std::optional<std::uint64_t> resumeAt;
};
/// The cut of `logs` for `room`.
ScanCut scanCut(const std::vector<chain::TransferLog>& logs, std::size_t room);

/// The first block a scan asks for when the node reports `head` and `stored` was kept (0 when
/// none): `stored`, or, when the head went back below the blocks already scanned
/// (head + 1 < stored), head - kRescanDepth (0 at least).
std::uint64_t scanStartAt(std::optional<std::uint64_t> stored, std::uint64_t head);

/// A block's time stamp in ms since the epoch; nullopt when it does not fit (a node's time of
/// 2^63 s is no time at all).
std::optional<std::int64_t> blockTimeMs(std::uint64_t seconds);

/// "varkesto_log_scan_" + `address` in lower case: the first block not yet scanned, decimal.
std::string logScanKey(std::string_view address);
/// The stored first block not yet scanned; nullopt when absent or unreadable (a wallet never
/// scanned fills its history from block 0). Never throws.
std::optional<std::uint64_t> readLogScanStart(LocalStore& store, std::string_view address);
/// After a chain change at `block`: the stored progress moved back to kRescanDepth before it when
/// it is past that, so the blocks that went are read again. A failed write is one line on stderr.
void rewindLogScan(LocalStore& store, std::string_view address, std::uint64_t block);

/// The range a scan asks for next: from `next` through min(`head`, next + span - 1); nullopt
/// when `next` is past `head` or `span` is 0.
std::optional<std::pair<std::uint64_t, std::uint64_t>> nextLogRange(std::uint64_t next,
                                                                    std::uint64_t head,
                                                                    std::uint64_t span);

/// The history record of an incoming USDG transfer: id "rx-" + hash + "-" + log index (the same
/// log always gives the same record), type "receive", counterparty the sender, the exact amount
/// in USDG, the block's time, status "confirmed".
TransactionRecord receiveRecord(const chain::TransferLog& log, std::int64_t blockTimeMs);

/// `history` with the records of `found` whose ids it does not hold yet, the whole list newest
/// first (equal times keep their order); the number added through `added` when given.
std::vector<TransactionRecord> withReceives(std::vector<TransactionRecord> history,
                                            const std::vector<TransactionRecord>& found,
                                            std::size_t* added = nullptr);

}  // namespace varkesto::state
