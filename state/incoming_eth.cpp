// Incoming ETH, read from the explorer at each new block: the node has no log of an ETH move.
#include "state/incoming_eth.hpp"

#include <cstdio>
#include <limits>

#include "state/history_list.hpp"
#include "state/local_store.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/hex.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {

std::string ethScanKey(std::string_view address) {
  return "varkesto_eth_scan_" + wallet::lowerCase(address);
}

std::optional<std::uint64_t> readEthScanStart(LocalStore& store, std::string_view address) {
  try {
    auto text = store.get(ethScanKey(address));
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    for (char c : *text)
      if (c < '0' || c > '9') return std::nullopt;
    return std::stoull(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TransactionRecord ethReceiveRecord(const chain::IncomingEth& transfer) {
  TransactionRecord r;
  r.id = "rx-eth-" + transfer.hash;
  if (!transfer.traceIndex.empty()) r.id += "-" + transfer.traceIndex;
  r.hash = transfer.hash;
  r.type = "receive";
  r.counterparty = transfer.from;
  r.amount = wallet::formatEther(transfer.value);
  r.asset = "ETH";
  // The explorer's time, capped so that milliseconds never overflow.
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 1000;
  r.timestamp = std::min(transfer.timeStamp, most) * 1000;
  r.status = std::string(kConfirmed);
  r.chain.block = transfer.blockNumber;
  r.chain.blockHash = transfer.blockHash;
  return r;
}

std::uint64_t nextEthScanStart(std::uint64_t start, const std::vector<chain::IncomingEth>& found) {
  for (const auto& t : found) start = std::max(start, t.blockNumber);
  return start;
}

// Never fails: an explorer that cannot be read is said once and asked again at the next block;
// nothing is guessed from the balance meanwhile.
WalletController::Task WalletController::scanIncomingEth(std::string address, std::uint64_t head,
                                                         std::uint64_t epoch) {
  if (settings_.explorerUrl.empty()) co_return;
  auto start = readEthScanStart(store_, address);
  std::vector<chain::IncomingEth> found;
  try {
    found = co_await chain::incomingEth(settings_.explorerUrl, address, start.value_or(0), head);
  } catch (const std::exception& e) {
    if (epoch != walletEpoch_) co_return;
    if (flag(Member::explorerReachable))
      std::fprintf(stderr, "Incoming ETH not read: %s\n", e.what());
    set(Member::explorerReachable, false);
    co_return;
  }
  if (epoch != walletEpoch_) co_return;
  set(Member::explorerReachable, true);
  std::vector<TransactionRecord> records;
  for (const auto& t : found) records.push_back(ethReceiveRecord(t));
  try {
    if (!records.empty()) {
      // Kept before the progress: a refused write finds the same entries again next time.
      auto fresh = addReceives(store_, address, records);
      showAdded(fresh);
      if (start && !fresh.empty()) notifyReceived(fresh);
    }
    store_.set(ethScanKey(address), std::to_string(nextEthScanStart(start.value_or(0), found)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to store incoming ETH: %s\n", e.what());
  }
}

}  // namespace varkesto::state
