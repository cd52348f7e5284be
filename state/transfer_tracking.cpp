// A transfer's outcome from the chain: the record starts pending and becomes confirmed or failed
// when the chain includes it (or never does), during the Send dialog's short wait or later in
// the background, also after a restart.
#include <cstdio>

#include "chain/inclusion.hpp"
#include "state/display_format.hpp"
#include "state/history_list.hpp"
#include "state/policy.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::state {
namespace {

// A transfer of ours the chain has not settled yet: receive records are confirmed by definition.
bool awaitsTheChain(const TransactionRecord& r) {
  return r.type != "receive" && r.status == kPending && r.hash;
}

}  // namespace

std::vector<TransactionRecord> WalletController::withUnsaved(std::vector<TransactionRecord> list) {
  for (const auto& record : transactions_) {
    if (!unsaved_.count(record.id)) continue;
    if (std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.id == record.id; })) {
      unsaved_.erase(record.id);
      continue;
    }
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const auto& r) { return r.timestamp < record.timestamp; });
    list.insert(at, record);
  }
  return list;
}

void WalletController::historyWriteFailed(const std::exception& e) {
  std::fprintf(stderr, "Failed to save transfer history: %s\n", e.what());
  showToast("error", "History Not Saved",
            "The transfer is shown until the program closes but could not be kept on this "
            "device.");
}

void WalletController::recordNew(const TransactionRecord& record) {
  std::string address = wallet_ ? wallet_->address() : "";
  try {
    setTransactions(withUnsaved(appendRecord(store_, address, record)));
    return;
  } catch (const std::exception& e) {
    historyWriteFailed(e);
  }
  unsaved_.insert(record.id);
  auto list = transactions_;
  list.insert(list.begin(), record);
  setTransactions(std::move(list));
}

void WalletController::settleRecord(const std::string& id, std::string_view status,
                                    std::optional<std::string> reason,
                                    const std::optional<Tracking>& tracking) {
  std::string address = wallet_ ? wallet_->address() : "";
  auto list = transactions_;
  updateInMemory(list, id, status, reason, tracking);
  if (!unsaved_.count(id)) {
    try {
      list = withUnsaved(updateRecord(store_, address, id, status, reason, tracking));
    } catch (const std::exception& e) {
      historyWriteFailed(e);
      unsaved_.insert(id);
    }
  }
  setTransactions(std::move(list));
}

platform::Task<bool> WalletController::resolveRecord(std::string id) {
  auto epoch = walletEpoch_;
  auto pending = [&]() -> const TransactionRecord* {
    for (const auto& r : transactions_)
      if (r.id == id && awaitsTheChain(r)) return &r;
    return nullptr;
  };
  const TransactionRecord* record = pending();
  if (!record || !wallet_) co_return record == nullptr;
  std::string hash = *record->hash, entryPoint = wallet_->entryPointAddress();
  std::string fromBlock = record->fromBlock.value_or("0x0");
  std::int64_t recordedAt = record->timestamp;
  // One lookup for what the record says it tracks; an earlier version's record may name either.
  const bool operation = !std::holds_alternative<TrackedTransaction>(record->tracks);
  const bool transaction = !std::holds_alternative<TrackedOperation>(record->tracks);
  std::optional<chain::Inclusion> inclusion;
  try {
    if (operation)
      inclusion = co_await chain::findUserOperation(transport_, entryPoint, hash, fromBlock);
    if (!inclusion && transaction) inclusion = co_await chain::findTransaction(transport_, hash);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Transfer status check error: %s\n", e.what());
    co_return false;
  }
  // Another check settled it meanwhile, or the wallet it belongs to is gone.
  if (epoch != walletEpoch_ || !(record = pending()) || record->hash != hash) co_return false;
  std::string sent = record->amount + " " + record->asset;
  std::string to = shortenAddress(record->counterparty);
  const auto* named = findContact(addressBook_, record->counterparty);
  std::string toName = named ? named->name : to;
  // The chain ran one operation with this nonce: the others with it can never execute.
  if (inclusion && settleSiblings(id, inclusion->success)) co_return true;
  if (inclusion && inclusion->success) {
    settleRecord(id, kConfirmed, std::nullopt);
    showToast("success", "Transfer Complete", "Sent " + sent + " to " + to);
    notifyIfAway({"Sent " + sent, "To " + toName, id});
    co_return true;
  }
  std::string reason;
  if (inclusion)
    reason = inclusion->reason.empty() ? "The transfer failed on chain; nothing was sent."
                                       : "The transfer failed on chain: " + inclusion->reason;
  else if (now() - recordedAt > policy::kDropAfter.count())
    reason = "The chain did not include the transfer within " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::minutes>(policy::kDropAfter).count()) +
             " minutes; it was dropped.";
  else
    co_return false;
  settleRecord(id, kFailed, reason);
  showToast("error", "Transfer Failed", reason);
  notifyIfAway({"Transfer Failed", reason, id});
  co_return true;
}

void WalletController::scheduleTracking() {
  if (trackingArmed_ || !wallet_) return;
  if (std::none_of(transactions_.begin(), transactions_.end(),
                   [](const auto& r) { return awaitsTheChain(r); }))
    return;
  trackingArmed_ = true;
  timers_.after(policy::kTrackEvery, [this] { launch(trackPending(), "trackPending"); });
}

WalletController::Task WalletController::trackPending() {
  std::vector<std::string> ids;
  for (const auto& r : transactions_)
    if (awaitsTheChain(r)) ids.push_back(r.id);
  for (const auto& id : ids) {
    if (closing_) break;
    co_await resolveRecord(id);
  }
  trackingArmed_ = false;
  if (!closing_) scheduleTracking();
}

}  // namespace varkesto::state
