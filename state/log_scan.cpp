/*
 * Turns a node's Transfer logs into receive records and works out which blocks a scan reads.
 * scanStartAt gives the first block, nextLogRange bounds a range from it, and transferLogsFilter
 * puts that range into a request. checkedTransferLogs then holds the answer against the same
 * TransferFilter, so request and check cannot drift apart. Accepted logs become records in
 * receiveRecord, and withReceives merges them by id, which lets blocks be read twice without
 * double rows. scanCut relies on logs already being in sortByPlace order.
 */
#include "state/log_scan.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "state/local_store.hpp"
#include "state/log_fields.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {
namespace {

using chain::Json;

using namespace log_fields;

// The reason `log` is not what `filter` asked for; nullopt when it is.
std::optional<const char*> mismatch(const Json& log, const TransferFilter& filter) {
  if (!log.is_object()) return "not an object";
  const Json* address = member(log, "address");
  if (!address) return "no address";
  if (!sameHex(*address, wallet::lowerCase(filter.token))) return "another contract";
  // A missing "removed" is accepted, but one that is present must be the boolean false; any other
  // type is refused as well.
  if (const Json* removed = member(log, "removed"))
    if (!removed->is_boolean() || removed->get<bool>()) return "removed";
  const Json* topics = member(log, "topics");
  if (!topics || !topics->is_array() || topics->size() != 3) return "not three topics";
  if (!sameHex((*topics)[0], chain::kTransferTopic)) return "not a Transfer event";
  if (!sameHex((*topics)[2], addressWord(filter.to))) return "another recipient";
  const Json& from = (*topics)[1];
  // Positions 2 to 25 are the 24 padding digits, so a first nonzero digit before 26 means the word
  // is not a padded address. The all-zero sender passes, because the search then gives npos, which
  // is larger than 26.
  if (!isHexOf(from, 64) || from.get_ref<const std::string&>().find_first_not_of('0', 2) < 2 + 24)
    return "a malformed sender";
  const Json* data = member(log, "data");
  if (!data || !isHexOf(*data, 64)) return "not 32 bytes of data";
  const Json* block = member(log, "blockNumber");
  auto number = block ? blockQuantity(*block) : std::nullopt;
  if (!number || *number < filter.from || *number > filter.through)
    return "a block outside the range asked";
  const Json* hash = member(log, "transactionHash");
  if (!hash || !isHexOf(*hash, 64)) return "a malformed transaction hash";
  const Json* index = member(log, "logIndex");
  // blockQuantity serves here as a plain 64-bit check; checkedTransferLog dereferences the same
  // call without testing it again.
  if (!index || !blockQuantity(*index)) return "a malformed log index";
  return std::nullopt;
}

}  // namespace

std::string logScanKey(std::string_view address) {
  return "varkesto_log_scan_" + wallet::lowerCase(address);
}

std::optional<std::uint64_t> readLogScanStart(LocalStore& store, std::string_view address) {
  return readStoredBlock(store, logScanKey(address));
}

void rewindLogScan(LocalStore& store, std::string_view address, std::uint64_t block) {
  // The comparison keeps the unsigned subtraction from wrapping: block 100 gives 98, block 1 gives
  // 0.
  const std::uint64_t from = block > kRescanDepth ? block - kRescanDepth : 0;
  try {
    auto progress = readLogScanStart(store, address);
    // Progress only moves back here. With none stored nothing is written, as such a scan starts at
    // block 0 anyway.
    if (progress && *progress > from) store.set(logScanKey(address), std::to_string(from));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to rewind the incoming scan: %s\n", e.what());
  }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> nextLogRange(std::uint64_t next,
                                                                    std::uint64_t head,
                                                                    std::uint64_t span) {
  if (next > head || span == 0) return std::nullopt;
  // Comparing the distance first avoids overflow in next + span. With next 100 and span 10, head
  // 105 ends the range at 105, and head 200 ends it at 109.
  std::uint64_t through = head - next < span ? head : next + span - 1;
  return std::pair{next, through};
}

Json transferLogsFilter(const TransferFilter& filter) {
  Json object;
  object["address"] = filter.token;
  object["fromBlock"] = wallet::toQuantity(wallet::Uint256(filter.from));
  object["toBlock"] = wallet::toQuantity(wallet::Uint256(filter.through));
  // The null in second place lets any sender match; only the event and the recipient are fixed.
  object["topics"] = Json::array({chain::kTransferTopic, nullptr, addressWord(filter.to)});
  return object;
}

std::optional<chain::TransferLog> checkedTransferLog(const Json& log, const TransferFilter& filter,
                                                     std::string* why) {
  if (auto reason = mismatch(log, filter)) {
    if (why) *why = *reason;
    return std::nullopt;
  }
  // The unchecked lookups and dereferences from here on rely on mismatch having accepted the log,
  // so a field read here must be tested there first.
  const auto& topics = log["topics"];
  chain::TransferLog out;
  out.transactionHash = wallet::lowerCase(log["transactionHash"].get_ref<const std::string&>());
  out.blockNumber = *blockQuantity(log["blockNumber"]);
  // The block hash is optional: a log with a missing or malformed one is still kept, with the
  // field left at its default.
  if (const Json* blockHash = member(log, "blockHash"); blockHash && isHexOf(*blockHash, 64))
    out.blockHash = wallet::lowerCase(blockHash->get_ref<const std::string&>());
  out.logIndex = *blockQuantity(log["logIndex"]);
  // Skips "0x" and the 24 zero digits, leaving the 40 digits of the address.
  out.from = "0x" + wallet::lowerCase(topics[1].get_ref<const std::string&>().substr(26));
  out.value = wallet::parseQuantity(log["data"].get_ref<const std::string&>());
  return out;
}

std::vector<chain::TransferLog> checkedTransferLogs(const Json& result,
                                                    const TransferFilter& filter) {
  return log_fields::checkedEntries<chain::TransferLog>(
      result,
      [&](const Json& log, std::string* why) { return checkedTransferLog(log, filter, why); });
}

void sortByPlace(std::vector<chain::TransferLog>& logs) {
  std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
    return std::pair(a.blockNumber, a.logIndex) < std::pair(b.blockNumber, b.logIndex);
  });
}

std::vector<chain::TransferLog> cappedBlockLogs(std::vector<chain::TransferLog> logs,
                                                std::uint64_t block, std::size_t cap) {
  // At or below the cap the logs go back in the order they came, unsorted.
  if (logs.size() <= cap) return logs;
  std::fprintf(stderr, "Block %llu holds %zu transfers to this wallet; kept the first %zu\n",
               static_cast<unsigned long long>(block), logs.size(), cap);
  // Sorted before the cut, so that which transfers stay depends on their log index and not on the
  // node's order.
  sortByPlace(logs);
  logs.resize(cap);
  return logs;
}

ScanCut scanCut(const std::vector<chain::TransferLog>& logs, std::size_t room) {
  if (logs.size() <= room) return {logs.size(), std::nullopt};
  // For blocks 7, 8, 8 and room 2 this keeps two and resumes at 8. Block 8 is then read again, and
  // withReceives drops the row it already has.
  return {room, logs[room].blockNumber};
}

std::uint64_t scanStartAt(std::optional<std::uint64_t> stored, std::uint64_t head) {
  std::uint64_t next = stored.value_or(0);
  // The stored value is the first unscanned block, so next - 1 is the last one scanned. With 101
  // stored, head 100 returns 101 and nextLogRange finds nothing to read, while head 99 goes back
  // to 97. Testing next > 0 first keeps next - 1 from wrapping.
  if (next > 0 && head < next - 1) return head > kRescanDepth ? head - kRescanDepth : 0;
  return next;
}

std::optional<std::int64_t> blockTimeMs(std::uint64_t seconds) {
  constexpr auto kMostSeconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000);
  // Above this limit the multiplication by 1000 would overflow the signed result.
  if (seconds > kMostSeconds) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

TransactionRecord receiveRecord(const chain::TransferLog& log, std::int64_t blockTimeMs) {
  TransactionRecord r;
  // The log index is part of the id because one transaction can emit several transfers.
  r.id = "rx-" + log.transactionHash + "-" + std::to_string(log.logIndex);
  r.hash = log.transactionHash;
  r.type = "receive";
  r.counterparty = log.from;
  r.amount = wallet::formatUnits(wallet::BigInt(log.value), wallet::kUsdgDecimals);
  r.asset = "USDG";
  r.timestamp = blockTimeMs;
  r.status = "confirmed";
  // Kept so that a chain that replaces the block is noticed.
  r.chain.block = log.blockNumber;
  r.chain.blockHash = log.blockHash;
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
      // Inserting the id in the condition also drops duplicates within the found records; for an
      // id already in the history, the existing row stays as it is.
      history.push_back(r);
      ++count;
    }
  if (added) *added = count;
  if (count > 0)
    std::stable_sort(history.begin(), history.end(),
                     [](const TransactionRecord& a, const TransactionRecord& b) {
                       // New rows were appended, so at equal times the stable sort leaves them
                       // after the older rows. With nothing added, the history keeps the order it
                       // came in.
                       return a.timestamp > b.timestamp;
                     });
  return history;
}

}  // namespace varkesto::state
