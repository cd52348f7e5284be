// The live account: balances and incoming USDG transfers found by themselves while the window
// is shown, and the desktop notifications of transfers while it has not the focus.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "platform/worker_call.hpp"
#include "state/creation_block.hpp"
#include "state/display_format.hpp"
#include "state/history_list.hpp"
#include "state/history_rebuild.hpp"
#include "state/log_scan.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/constants.hpp"

namespace varkesto::state {
namespace {

// More incoming transfers than this at once make one notification, not one each.
constexpr std::size_t kNotifyEach = 3;

}  // namespace

void WalletController::setWindowState(bool shown, bool focused) {
  bool shownAgain = shown && !windowShown_;
  bool changed = shown != windowShown_;
  windowShown_ = shown;
  windowFocused_ = focused;
  // Nobody sees a minimised or hidden window: its clock stops, and catches up when shown.
  if (changed && started_) {
    if (shown)
      feeds_.startClock();
    else
      feeds_.stopClock();
  }
  if (shownAgain && wallet_) {
    lastHead_.reset();  // read the balances even if no block came meanwhile
    launch(liveRefresh(true), "liveRefresh");
  }
}

void WalletController::showTransaction(const std::string& transactionId) {
  setEnum<Member::activeView>(ActiveView::wallet);
  set(Member::highlightedTransaction, transactionId);
}

// One timer at a time, armed again after each run: a slow node never piles refreshes up.
void WalletController::scheduleLiveRefresh() {
  if (settings_.liveRefreshEvery.count() <= 0) return;
  timers_.after(settings_.liveRefreshEvery, [this] {
    if (windowShown_ && wallet_) launch(liveRefresh(true), "liveRefresh");
    scheduleLiveRefresh();
  });
}

// Each new block the node reports: the balances (unless a sync runs), then the logs since the
// last block scanned. No new block: one small request and nothing else.
WalletController::Task WalletController::liveRefresh(bool balances) {
  if (liveRunning_ || !wallet_) co_return;
  liveRunning_ = true;
  auto epoch = walletEpoch_;
  std::string address = wallet_->address();
  try {
    auto head = co_await reader_.blockNumber();
    if (epoch == walletEpoch_ && head != lastHead_) {
      lastHead_ = head;
      if (balances && !flag(Member::syncing)) co_await refreshBalances(address, false, false);
      if (epoch == walletEpoch_) co_await scanIncomingEth(address, head, epoch);
      if (epoch == walletEpoch_) co_await scanIncoming(address, head, epoch);
      if (epoch == walletEpoch_ && !closing_)
        launch(continueHistoryRebuild(address), "rebuildHistory");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Live refresh failed: %s\n", e.what());
    // The same block is tried again at the next refresh.
    if (epoch == walletEpoch_) lastHead_.reset();
  }
  liveRunning_ = false;
}

WalletController::Task WalletController::continueHistoryRebuild(std::string address) {
  if (rebuildRunning_ || !historyRebuildOwed(store_, address)) co_return;
  rebuildRunning_ = true;
  // Named before it is awaited: GCC 12 mishandles a braced temporary in a co_await.
  HistoryRebuild run{store_,
                     transport_,
                     reader_,
                     address,
                     [this, e = walletEpoch_] { return e == walletEpoch_ && !closing_; },
                     [this](const auto& added) { showAdded(added); }};
  co_await rebuildHistoryOnce(std::move(run));
  rebuildRunning_ = false;
}

// Ranges of at most kLogRange blocks, each stored with its progress before the next is asked
// for: a restart resumes after the last range kept. A node that refuses a range, or answers it
// with more than kMaxLogsPerRange logs, is asked for half of it. The progress never passes a
// block the node has shown: a reported head is only a number until the node answers that block,
// and a head that went back below the progress takes the progress back with it. Each step ends
// the scan when the controller closes, and one scan adds at most kMaxReceivesPerScan rows.
WalletController::Task WalletController::scanIncoming(std::string address, std::uint64_t head,
                                                      std::uint64_t epoch) {
  auto progress = readLogScanStart(store_, address);
  // The first scan of a wallet fills its past: nothing there is news to notify.
  bool filling = !progress;
  if (scanStartAt(progress, head) > head) co_return;
  try {
    (void)co_await reader_.blockTime(head);
  } catch (const chain::ChainError& e) {
    if (e.kind() != chain::ChainError::Kind::Invalid) throw;
    throw chain::ChainError(
        chain::ChainError::Kind::Invalid,
        "The node reports block " + std::to_string(head) + " as its newest but does not show it.");
  }
  if (epoch != walletEpoch_ || closing_) co_return;
  // Nothing before the account was made is its own: found once, then kept.
  auto created = readCreationBlock(store_, address);
  if (!created) {
    try {
      created = co_await findCreationBlock(transport_, address, head);
    } catch (const chain::ChainError& e) {
      // A node that keeps no old state cannot say; the scan then starts at block 0.
      if (e.kind() != chain::ChainError::Kind::Rpc) throw;
      std::fprintf(stderr, "The creation block of the account is unknown: %s\n", e.what());
    }
    if (epoch != walletEpoch_ || closing_) co_return;
    if (created) store_.set(creationBlockKey(address), std::to_string(*created));
  }
  std::uint64_t next = scanStartAt(progress ? progress : created, head), span = kLogRange;
  if (next > head) co_return;
  if (progress && next != *progress) store_.set(logScanKey(address), std::to_string(next));
  // A refused width stays refused for this scan; a range halved for its many logs widens again.
  std::uint64_t widest = kLogRange;
  std::size_t taken = 0;
  std::vector<TransactionRecord> found;
  std::map<std::uint64_t, std::int64_t> times;  // one request per block
  // One store transaction for the scan's records, kept before the progress: a refused write
  // finds the same logs again next time. A scan cut short keeps what it read.
  std::uint64_t storedAt = next;
  auto keep = [&] {
    if (!found.empty()) {
      auto fresh = addReceives(store_, address, found);
      found.clear();
      if (!fresh.empty()) {
        showAdded(fresh);
        if (!filling) notifyReceived(fresh);
      }
    }
    if (next != storedAt) store_.set(logScanKey(address), std::to_string(next));
    storedAt = next;
  };
  try {
    while (auto range = nextLogRange(next, head, span)) {
      TransferFilter filter{std::string(wallet::kUsdgAddress), address, range->first,
                            range->second};
      chain::Json answer;
      try {
        answer = co_await reader_.getLogs(transferLogsFilter(filter));
      } catch (const chain::ChainError& e) {
        if (closing_) co_return;
        if (e.kind() != chain::ChainError::Kind::Rpc || span == 1) throw;
        widest = span /= 2;
        continue;
      }
      if (epoch != walletEpoch_ || closing_) co_return;
      bool oneBlock = range->first == range->second;
      bool crowded = answer.is_array() && answer.size() > kMaxLogsPerRange;
      std::vector<chain::TransferLog> logs;
      if (!crowded || oneBlock) logs = checkedTransferLogs(answer, filter);
      if (crowded) {
        // Freeing so large an answer takes the main loop for tens of ms: a worker does it.
        auto dropped = std::make_shared<chain::Json>(std::move(answer));
        std::function<bool()> drop = [dropped] {
          *dropped = chain::Json();
          return true;
        };
        co_await platform::onWorker(std::move(drop));
        if (epoch != walletEpoch_ || closing_) co_return;
      }
      if (crowded && !oneBlock) {
        span = std::max<std::uint64_t>(1, (range->second - range->first + 1) / 2);
        continue;
      }
      sortByPlace(logs);
      if (oneBlock) logs = cappedBlockLogs(std::move(logs), range->first);
      auto cut = scanCut(logs, kMaxReceivesPerScan - taken);
      logs.resize(cut.keep);
      taken += logs.size();
      for (const auto& log : logs) {
        auto at = times.find(log.blockNumber);
        if (at == times.end()) {
          auto seconds = co_await reader_.blockTime(log.blockNumber);
          if (epoch != walletEpoch_ || closing_) co_return;
          auto ms = blockTimeMs(seconds);
          if (!ms)
            throw chain::ChainError(chain::ChainError::Kind::Invalid,
                                    "Invalid time of block " + std::to_string(log.blockNumber) +
                                        ": " + std::to_string(seconds) + ".");
          at = times.emplace(log.blockNumber, *ms).first;
        }
        found.push_back(receiveRecord(log, at->second));
      }
      next = cut.resumeAt.value_or(range->second + 1);
      if (cut.resumeAt) {
        keep();
        std::fprintf(stderr,
                     "Added %zu incoming transfers, the most one scan adds; the next scan goes on "
                     "from block %llu\n",
                     taken, static_cast<unsigned long long>(next));
        co_return;
      }
      span = std::min(widest, span * 2);
    }
  } catch (const std::exception&) {
    if (!closing_ && epoch == walletEpoch_) {
      try {
        keep();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to store incoming transfers: %s\n", e.what());
      }
    }
    throw;
  }
  keep();
}

std::string WalletController::notedAmount(const std::string& amount) const {
  // A toast or a notification is read where the hidden amounts would be.
  return flag(Member::hideAmounts) ? std::string("\u2022\u2022\u2022\u2022") : amount;
}

void WalletController::notifyIfAway(DesktopNotification notification) {
  if (notifier_ && !windowFocused_) notifier_->notify(notification);
}

void WalletController::notifyReceived(const std::vector<TransactionRecord>& found) {
  // Dust is what poisoning plants send: kept in the history, never news.
  auto records = withoutSmallTransfers(found);
  if (records.empty()) return;
  auto from = [&](const TransactionRecord& r) {
    const auto* entry = findContact(addressBook_, r.counterparty);
    return "From " + (entry ? entry->name : shortenAddress(r.counterparty));
  };
  if (records.size() <= kNotifyEach) {
    for (const auto& r : records)
      notifyIfAway({"Received " + notedAmount(r.amount + " " + r.asset), from(r), r.id});
    return;
  }
  notifyIfAway({"Received " + std::to_string(records.size()) + " transfers",
                "The newest: " + notedAmount(records.back().amount + " " + records.back().asset) +
                    ", " + from(records.back()),
                records.back().id});
}

}  // namespace varkesto::state
