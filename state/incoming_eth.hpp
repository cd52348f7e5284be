#pragma once
// Incoming ETH as history records: where a wallet's reading of the explorer resumes and the
// "receive" records its entries become.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/explorer_account.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::state {

class LocalStore;

/// "varkesto_eth_scan_" + `address` in lower case: the block the explorer is next asked from.
std::string ethScanKey(std::string_view address);
/// The stored block; nullopt when absent or unreadable (the first reading fills the past and
/// notifies nothing). Never throws.
std::optional<std::uint64_t> readEthScanStart(LocalStore& store, std::string_view address);

/// The history record of an incoming ETH transfer: id "rx-eth-" + hash, + "-" + the trace index
/// for an internal one (the same transfer always gives the same record), type "receive", asset
/// "ETH", counterparty the sender, the exact amount in ETH (18 decimals), the block's time,
/// status "confirmed".
TransactionRecord ethReceiveRecord(const chain::IncomingEth& transfer);

/// Where the next reading starts after `found`: the highest block among them (its other
/// entries come again and are known by their ids), else `start`.
std::uint64_t nextEthScanStart(std::uint64_t start, const std::vector<chain::IncomingEth>& found);

}  // namespace varkesto::state
