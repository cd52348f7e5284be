#include "state/log_scan.hpp"

#include <charconv>
#include <unordered_set>

#include "state/local_store.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {

std::string logScanKey(std::string_view address) {
  return "varkesto_log_scan_" + wallet::lowerCase(address);
}

std::optional<std::uint64_t> readLogScanStart(LocalStore& store, std::string_view address) {
  try {
    auto text = store.get(logScanKey(address));
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t block = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), block);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return block;
  } catch (const StateError&) {
    return std::nullopt;
  }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> nextLogRange(std::uint64_t next,
                                                                    std::uint64_t head,
                                                                    std::uint64_t span) {
  if (next > head || span == 0) return std::nullopt;
  std::uint64_t through = head - next < span ? head : next + span - 1;
  return std::pair{next, through};
}

TransactionRecord receiveRecord(const chain::TransferLog& log, std::int64_t blockTimeMs) {
  TransactionRecord r;
  r.id = "rx-" + log.transactionHash + "-" + std::to_string(log.logIndex);
  r.hash = log.transactionHash;
  r.type = "receive";
  r.counterparty = log.from;
  r.amount = wallet::formatUnits(wallet::BigInt(log.value), wallet::kUsdgDecimals);
  r.asset = "USDG";
  r.timestamp = blockTimeMs;
  r.status = "confirmed";
  return r;
}

std::vector<TransactionRecord> withReceives(std::vector<TransactionRecord> history,
                                            const std::vector<TransactionRecord>& found,
                                            std::size_t* added) {
  std::unordered_set<std::string> ids;
  for (const auto& r : history) ids.insert(r.id);
  std::size_t count = 0;
  for (const auto& r : found)
    if (ids.insert(r.id).second) {
      history.push_back(r);
      ++count;
    }
  if (added) *added = count;
  if (count > 0)
    std::stable_sort(history.begin(), history.end(),
                     [](const TransactionRecord& a, const TransactionRecord& b) {
                       return a.timestamp > b.timestamp;
                     });
  return history;
}

}  // namespace varkesto::state
