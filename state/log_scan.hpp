#pragma once
// Incoming USDG transfers from the token's Transfer logs: where a wallet's scan resumes, the
// bounded block ranges it asks for, and the "receive" records the logs become.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_reader.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::state {

class LocalStore;

/// The most blocks one "eth_getLogs" asks for; a node that refuses a range gets half of it.
inline constexpr std::uint64_t kLogRange = 10'000;

/// "varkesto_log_scan_" + `address` in lower case: the first block not yet scanned, decimal.
std::string logScanKey(std::string_view address);
/// The stored first block not yet scanned; nullopt when absent or unreadable (a wallet never
/// scanned fills its history from block 0). Never throws.
std::optional<std::uint64_t> readLogScanStart(LocalStore& store, std::string_view address);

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
