// A receive's block looked at again until it is deep: a chain that replaced the block may no
// longer hold the transfer. Such a receive stays in the history marked as no longer on the chain
// (the user may have been told of it, and its going explains the balance), and is confirmed
// again when the chain holds its transaction once more.
#include <cstdio>

#include "state/history_list.hpp"
#include "state/log_fields.hpp"
#include "state/log_scan.hpp"
#include "state/policy.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {
namespace {

using namespace log_fields;

constexpr std::string_view kGoneText =
    "The chain no longer holds this transfer: the block that held it was replaced.";

// Whether `receipt` shows the transfer of `record` done: a successful transaction and, for USDG,
// its Transfer log to `address` with the same sender and amount.
bool holds(const chain::Json& receipt, const TransactionRecord& record, const std::string& address,
           std::uint64_t block) {
  const chain::Json* status = member(receipt, "status");
  if (!status || !status->is_string() || status->get<std::string>() != "0x1") return false;
  if (record.asset != "USDG") return true;
  const chain::Json* logs = member(receipt, "logs");
  if (!logs || !logs->is_array()) return false;
  TransferFilter filter{std::string(wallet::kUsdgAddress), address, block, block};
  for (const auto& log : *logs) {
    auto checked = checkedTransferLog(log, filter);
    if (!checked) continue;
    auto found = receiveRecord(*checked, record.timestamp);
    if (found.counterparty == wallet::lowerCase(record.counterparty) &&
        found.amount == record.amount)
      return true;
  }
  return false;
}

}  // namespace

platform::Task<void> WalletController::recheckReceive(std::string id) {
  auto epoch = walletEpoch_;
  auto current = [&]() -> const TransactionRecord* {
    for (const auto& r : transactions_)
      if (r.id == id && r.type == "receive") return &r;
    return nullptr;
  };
  const TransactionRecord* record = current();
  if (!record || !wallet_ || !record->chain.block || !record->hash) co_return;
  const TransactionRecord before = *record;
  const std::uint64_t block = *before.chain.block;
  std::uint64_t head = 0;
  chain::Json found, receipt;
  try {
    head = co_await reader_.blockNumber();
    if (head < block + policy::kReorgWatchBlocks) {
      // Named before they are awaited: GCC 12 mishandles a braced temporary in a co_await.
      chain::Json params = chain::Json::array({wallet::toQuantity(block), false});
      std::string method = "eth_getBlockByNumber";
      found = (co_await transport_.request(std::move(method), std::move(params))).result;
      // Gone (null) or another block at its height; a block that names no hash says nothing.
      if (found.is_object()) {
        const chain::Json* hash = member(found, "hash");
        if (!hash || !hash->is_string()) co_return;
        if (wallet::lowerCase(hash->get<std::string>()) == before.chain.blockHash &&
            before.status == kConfirmed)
          co_return;
      }
      chain::Json byHash = chain::Json::array({*before.hash});
      std::string lookup = "eth_getTransactionReceipt";
      receipt = (co_await transport_.request(std::move(lookup), std::move(byHash))).result;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Transfer status check error: %s\n", e.what());
    co_return;
  }
  if (epoch != walletEpoch_ || !(record = current()) || record->chain != before.chain ||
      record->status != before.status)
    co_return;
  ChainMark mark = before.chain;
  if (head >= block + policy::kReorgWatchBlocks) {
    mark.settled = true;
    markRecord(id, mark);
    co_return;
  }
  const std::string address = wallet_->address();
  // Held again, maybe in another block: confirmed there.
  const chain::Json* number = member(receipt, "blockNumber");
  const chain::Json* hash = member(receipt, "blockHash");
  auto heldAt = number ? blockQuantity(*number) : std::nullopt;
  if (heldAt && hash && isHexOf(*hash, 64) && holds(receipt, before, address, *heldAt)) {
    mark.block = heldAt;
    mark.blockHash = wallet::lowerCase(hash->get<std::string>());
    if (before.status != kConfirmed) settleRecord(id, kConfirmed, std::nullopt);
    if (mark != before.chain) markRecord(id, mark);
    co_return;
  }
  if (before.status != kConfirmed) co_return;  // marked already; looked at until deep
  settleRecord(id, kFailed, std::string(kGoneText));
  // The incoming scan read the blocks that went too: it reads them again.
  rewindLogScan(store_, address, block);
  showToast("info", "Transfer No Longer on Chain",
            "The chain no longer holds the block of the " + before.amount + " " + before.asset +
                " you received. The transfer is marked so in the history.");
}

}  // namespace varkesto::state
