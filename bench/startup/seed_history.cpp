/*
 * Replaces a saved wallet's history with generated records. The wallet address comes from the
 * store itself, so it must be saved there first. Old history is cleared, then one transaction
 * builds each record from its index, turns it into JSON and inserts it as a row. Apart from the
 * address and the clock time behind timestamps and ids, the fields depend on the index alone, so
 * runs with the same count give comparable data.
 */
#include "bench/startup/seed_history.hpp"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "state/history_list.hpp"
#include "state/history_migration.hpp"
#include "state/history_rows.hpp"
#include "state/local_store.hpp"
#include "state/transaction_record.hpp"

namespace {

using varkesto::state::TransactionRecord;

// 0x + 40 hex digits, or 64 for a hash, different for each `n`.
std::string hexOf(std::size_t n, int digits) {
  char head[24];
  std::snprintf(head, sizeof head, "%016zx", n * 2654435761u + 1);
  // Repeats the 16-digit block until it is long enough, then cuts: 40 digits take three blocks (50
  // characters with the prefix) cut to 42, and 64 digits take exactly four.
  std::string text = "0x";
  while (static_cast<int>(text.size()) < digits + 2) text += head;
  text.resize(digits + 2);
  return text;
}

// Record `i` of the history (0 the newest), `nowMs` the time of the newest.
TransactionRecord recordAt(std::size_t i, std::int64_t nowMs, const std::string& wallet) {
  TransactionRecord r;
  // Records lie 37 minutes apart, so the timestamp alone already keeps the ids of one run
  // distinct.
  r.timestamp = nowMs - static_cast<std::int64_t>(i) * 37 * 60 * 1000;
  r.id = "tx-" + std::to_string(r.timestamp) + "-" + hexOf(i, 8).substr(2);
  r.type = i % 3 == 1 ? "receive" : "send";
  r.asset = i % 2 ? "ETH" : "USDG";
  // The ETH amount is a digit string after the point, not a scaled number: i = 1 gives 0.2 and i =
  // 9 gives 0.10. USDG runs from 5 to 504.
  r.amount = r.asset == "ETH" ? "0." + std::to_string(i % 97 + 1) : std::to_string(i % 500 + 5);
  // A few dozen counterparties, as a wallet that pays the same people again.
  r.counterparty = hexOf(i % 40 + 1000, 40);
  r.hash = hexOf(i + 7, 64);
  r.priceUsd = 2450;
  r.fromBlock = "0x" + std::to_string(100000 + i);
  if (r.type == "send") {
    r.tracks = varkesto::state::TrackedOperation{
        .sender = wallet, .nonceKey = 0, .sequence = 1000000 - i, .signedOp = ""};
    r.chain.transactionHash = hexOf(i + 11, 64);
  }
  // Only sends can be pending: i = 3 and 2003 are, while 4003 is a receive and falls through to
  // the settled branch.
  if (i % 2000 == 3 && r.type == "send") {
    r.status = std::string(varkesto::state::kPending);
  } else if (i % 101 == 7) {
    r.status = std::string(varkesto::state::kFailed);
    r.reason = "Rejected by the network";
  } else {
    // Block numbers fall as i grows, so older records sit in lower blocks, in step with their
    // timestamps.
    r.chain.block = 900000 - i;
    r.chain.blockHash = hexOf(i + 13, 64);
    r.chain.settled = true;
  }
  return r;
}

}  // namespace

void seedHistory(const std::filesystem::path& dataDirectory, std::size_t count) {
  namespace state = varkesto::state;
  state::LocalStore store(dataDirectory);
  const auto address = store.get("varkesto_wallet_address");
  if (!address)
    throw std::runtime_error("seedHistory: no saved wallet in " + dataDirectory.string());
  state::clearHistory(store, *address);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // One transaction for all of them: a record at a time would take minutes at 100,000.
  store.transaction(state::historyKey(*address), [&](sqlite3* db) {
    state::moveHistoryToRows(store, db, *address);
    const auto wallet = state::walletColumn(*address);
    for (std::size_t i = 0; i < count; ++i) {
      const auto record = recordAt(i, nowMs, *address);
      // The newest record gets the highest place: a count of 3 gives 3, 2, 1.
      state::insertRow(db, wallet,
                       {.id = record.id,
                        .place = static_cast<double>(count - i),
                        .at = static_cast<double>(record.timestamp),
                        .record = state::recordJson(record).dump()});
    }
  });
}
