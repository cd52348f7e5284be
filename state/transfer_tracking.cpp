// A transfer's outcome from the chain, never from one answer: the record starts pending and is
// confirmed when the chain includes it, failed when it fails on chain or the chain uses its
// nonce for another operation; during the Send dialog's short wait or later in the background,
// also after a restart. Meanwhile an operation whose outcome is unknown is submitted again,
// identical, and a confirmed record's block is looked at until it is deep.
#include <cstdio>

#include "chain/inclusion.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/history_list.hpp"
#include "state/log_scan.hpp"
#include "state/nonce_choice.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_submit.hpp"
#include "state/policy.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/hex.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::state {
namespace {

// The sentence of a transfer whose nonce the chain used for another operation.
constexpr std::string_view kDroppedText =
    "The network did not include this transfer and its nonce was used by another operation; "
    "nothing was sent.";

// A transfer of ours the chain has not settled for good: pending; refused, until the chain uses
// its nonce (it may have gone out all the same); confirmed, until its block is deep. A receive,
// until its block is deep, when the node named that block's hash.
bool watched(const TransactionRecord& r) {
  if (!r.hash || r.chain.settled) return false;
  if (r.type == "receive") return r.chain.block && !r.chain.blockHash.empty();
  if (r.status == kPending) return true;
  if (r.status == kFailed) return std::holds_alternative<TrackedOperation>(r.tracks);
  return r.status == kConfirmed && r.chain.block.has_value();
}

// The kept signed operation, when it is the one of `hash`: never anything else goes out again.
std::optional<wallet::UserOperation> signedOperation(const std::string& text,
                                                     const std::string& hash,
                                                     const std::string& entryPoint,
                                                     std::uint64_t chainId) {
  try {
    auto wire = nlohmann::ordered_json::parse(text);
    auto signature = wire.find("signature");
    if (signature == wire.end() || !signature->is_string()) return std::nullopt;
    wallet::UserOperation op = wallet::fillUserOpDefaults(wallet::fromWireUserOp(wire));
    op.signature = signature->get<std::string>();
    if (wallet::lowerCase(wallet::getUserOpHash(op, entryPoint, chainId)) ==
        wallet::lowerCase(hash))
      return op;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Send transaction error: the kept operation cannot be read: %s\n",
                 e.what());
  }
  return std::nullopt;
}

}  // namespace

void WalletController::showAdded(const std::vector<TransactionRecord>& added) {
  // Each before the first record older than it, as the store placed them.
  std::size_t at = 0;
  for (const auto& record : added) {
    while (at < transactions_.size() && transactions_[at].timestamp >= record.timestamp) ++at;
    insertRecord(at++, record);
  }
}

void WalletController::followLocked(std::string address, std::string entryPoint,
                                    RecordList records) {
  if (address.empty()) return;
  lockedFollow_ = LockedFollow{std::move(address), std::move(entryPoint), std::move(records)};
  scheduleTracking();
}

std::string WalletController::followedAddress() const {
  if (wallet_) return wallet_->address();
  return lockedFollow_ ? lockedFollow_->address : std::string();
}

RecordList& WalletController::followedRecords() {
  return !wallet_ && lockedFollow_ ? lockedFollow_->records : transactions_;
}

void WalletController::keepRecords(RecordList records) {
  if (!wallet_ && lockedFollow_) {
    lockedFollow_->records = std::move(records);
    scheduleTracking();
  } else {
    setTransactions(std::move(records));
  }
}

void WalletController::tellFailed(bool locked, const std::string& reason, const std::string& id) {
  // The reason may name the fee charged: while locked only that one failed is told.
  if (locked) return notifyIfAway({"Transfer Failed", std::string(kSeeAfterUnlockText), id});
  showToast("error", "Transfer Failed", reason);
  notifyIfAway({"Transfer Failed", reason, id});
}

void WalletController::historyWriteFailed(const std::exception& e) {
  std::fprintf(stderr, "Failed to save transfer history: %s\n", e.what());
  showToast("error", "History Not Saved",
            "The transfer is shown until the program closes but could not be kept on this "
            "device.");
}

std::string WalletController::recordNew(const TransactionRecord& record) {
  // One operation, one record: the identical operation submitted again is the record it has.
  // Looked for only when it may be there: the scan would grow with the history.
  const std::string key = operationKey(record);
  if (!key.empty() && operationKeys_.count(key))
    for (const auto& r : transactions_) {
      if (operationKey(r) != key) continue;
      Tracking tracking{.hash = *record.hash, .what = TrackedOperation{}};
      if (const auto* op = std::get_if<TrackedOperation>(&record.tracks)) tracking.what = *op;
      if (const auto* tx = std::get_if<TrackedTransaction>(&record.tracks)) tracking.what = *tx;
      const std::string id = r.id;
      settleRecord(id, kPending, std::nullopt, tracking);
      markRecord(id, {});
      return id;
    }
  std::string address = wallet_ ? wallet_->address() : "";
  try {
    appendRecord(store_, address, record);
  } catch (const std::exception& e) {
    historyWriteFailed(e);
    unsaved_.insert(record.id);
  }
  insertRecord(0, record);
  return record.id;
}

TransactionRecord WalletController::pendingRecord(const PreparedOperation& prepared,
                                                  std::string counterparty, std::string amount,
                                                  std::string asset) const {
  TransactionRecord record{.id = "",
                           .hash = std::nullopt,
                           .counterparty = std::move(counterparty),
                           .amount = std::move(amount),
                           .asset = std::move(asset),
                           .status = std::string(kPending),
                           .fromBlock = prepared.fromBlock,
                           .priceUsd = knownEthPrice()};
  record.maxFeePerGas = prepared.op.maxFeePerGas;
  record.maxPriorityFeePerGas = prepared.op.maxPriorityFeePerGas;
  return record;
}

Keep WalletController::keepRecord(TransactionRecord& record, std::string address,
                                  wallet::Uint256 nonce, std::uint64_t epoch) {
  // Kept before anything leaves: when the answer is lost, the record still names what went out,
  // and the operation's nonce stays held.
  return [this, &record, address = std::move(address), nonce, epoch](const Tracking& leaving) {
    if (record.id.empty()) {
      record.timestamp = now();
      record.id = makeRecordId(record.timestamp);
      setTracking(record, leaving);
      record.id = recordNew(record);
    } else if (epoch == walletEpoch_) {
      settleRecord(record.id, kPending, std::nullopt, leaving);
    }
    if (std::holds_alternative<TrackedOperation>(leaving.what))
      holdNonce(store_, address, nonce, leaving.hash, now());
  };
}

void WalletController::markRecord(const std::string& id, const ChainMark& mark) {
  std::string address = followedAddress();
  // Locked, the list followed apart from the page changes; else only this record does.
  const bool following = !wallet_ && lockedFollow_;
  auto list = following ? followedRecords() : recordCopy(transactions_, id);
  markInMemory(list, id, mark);
  if (!unsaved_.count(id)) {
    try {
      if (auto stored = state::markRecord(store_, address, id, mark))
        replaceInMemory(list, *stored);
    } catch (const std::exception& e) {
      historyWriteFailed(e);
      unsaved_.insert(id);
    }
  }
  if (following)
    keepRecords(std::move(list));
  else
    for (const auto& r : list) putRecord(r);
}

void WalletController::settleRecord(const std::string& id, std::string_view status,
                                    std::optional<std::string> reason,
                                    const std::optional<Tracking>& tracking) {
  std::string address = followedAddress();
  // Locked, the list followed apart from the page changes; else only this record does.
  const bool following = !wallet_ && lockedFollow_;
  auto list = following ? followedRecords() : recordCopy(transactions_, id);
  updateInMemory(list, id, status, reason, tracking);
  if (!unsaved_.count(id)) {
    try {
      if (auto stored = updateRecord(store_, address, id, status, reason, tracking))
        replaceInMemory(list, *stored);
    } catch (const std::exception& e) {
      historyWriteFailed(e);
      unsaved_.insert(id);
    }
  }
  if (following)
    keepRecords(std::move(list));
  else
    for (const auto& r : list) putRecord(r);
}

platform::Task<bool> WalletController::resolveRecord(std::string id) {
  auto epoch = walletEpoch_;
  auto watchedRecord = [&]() -> const TransactionRecord* {
    for (const auto& r : followedRecords())
      if (r.id == id && watched(r)) return &r;
    return nullptr;
  };
  const TransactionRecord* record = watchedRecord();
  if (!record || followedAddress().empty()) co_return record == nullptr;
  if (record->type == "receive") {
    co_await recheckReceive(id);  // waits for the unlock: a receive's recheck needs the wallet
    co_return true;
  }
  // Locked, no key is held: an outcome is stored and told without anything of the transfer.
  const bool locked = !wallet_;
  if (record->status == kConfirmed) {
    co_await recheckBlock(id);
    co_return true;
  }
  const TransactionRecord before = *record;
  const std::string hash = *before.hash,
                    entryPoint = locked ? lockedFollow_->entryPoint : wallet_->entryPointAddress();
  const auto* op = std::get_if<TrackedOperation>(&before.tracks);
  // One lookup for what the record says it tracks; an earlier version's record may name either.
  const bool operation = !std::holds_alternative<TrackedTransaction>(before.tracks);
  const bool transaction = !std::holds_alternative<TrackedOperation>(before.tracks);
  std::optional<wallet::Uint256> chainNonce;
  std::optional<chain::Inclusion> inclusion;
  std::uint64_t head = 0;
  try {
    // The nonce before the logs: a nonce the chain had passed with no event of the operation
    // found after it is certain; in the other order an inclusion between the two looks dead.
    if (op) {
      try {
        chainNonce = co_await reader_.getNonce(entryPoint, op->sender, op->nonceKey);
      } catch (const std::exception& e) {
        // Without the nonce nothing is dead; the inclusion is looked up all the same.
        std::fprintf(stderr, "Transfer status check error: %s\n", e.what());
      }
    }
    if (operation)
      inclusion = co_await chain::findUserOperation(transport_, entryPoint, hash,
                                                    before.fromBlock.value_or("0x0"));
    if (!inclusion && transaction) inclusion = co_await chain::findTransaction(transport_, hash);
    if (inclusion && inclusion->block) head = co_await reader_.blockNumber();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Transfer status check error: %s\n", e.what());
    co_return false;
  }
  // Another check settled it meanwhile, or the wallet it belongs to is gone.
  if (epoch != walletEpoch_ || !(record = watchedRecord()) || record->hash != hash ||
      record->status != before.status)
    co_return false;
  const std::string address = followedAddress();
  std::string sent = before.amount + " " + before.asset;
  std::string to = shortenAddress(before.counterparty);
  const auto* named = findContact(addressBook_, before.counterparty);
  std::string toName = named ? named->name : to;
  auto fullNonce = [&] { return (op->nonceKey << 64) | op->sequence; };
  if (inclusion) {
    // Not yet deep enough: its block is noted and it stays pending.
    ChainMark mark{.block = inclusion->block,
                   .blockHash = inclusion->blockHash,
                   .transactionHash = inclusion->transactionHash,
                   .feeCharged = inclusion->feeCharged};
    if (inclusion->block && head + 1 < *inclusion->block + policy::kConfirmDepth) {
      markRecord(id, mark);
      co_return false;
    }
    if (op) releaseNonce(store_, address, fullNonce());
    resubmittedAt_.erase(id);
    // A block the node did not name cannot be looked at again: settled as it stands.
    mark.settled = !inclusion->success || !inclusion->block;
    // The chain ran one operation with this nonce: the others with it can never execute.
    if (settleSiblings(id, inclusion->success)) {
      markRecord(id, mark);
      co_return true;
    }
    if (inclusion->success) {
      settleRecord(id, kConfirmed, std::nullopt);
      markRecord(id, mark);
      if (locked) {
        notifyIfAway({std::string(kConfirmedWhileLockedText), "", id});
        co_return true;
      }
      if (before.withdrawsDeposit) {
        // The wallet's own money moving between its two pockets: not a send to itself.
        const std::string moved =
            "Moved " + notedAmount(sent) + " from the gas deposit to the balance";
        showToast("success", "Deposit Withdrawn", moved);
        notifyIfAway({"Deposit Withdrawn", moved, id});
        co_return true;
      }
      showToast("success", "Transfer Complete", "Sent " + notedAmount(sent) + " to " + to);
      notifyIfAway({"Sent " + notedAmount(sent), "To " + toName, id});
      co_return true;
    }
    const std::string reason = failedOnChainText(inclusion->reason, inclusion->feeCharged);
    settleRecord(id, kFailed, reason);
    markRecord(id, mark);
    tellFailed(locked, reason, id);
    co_return true;
  }
  // Certain: the chain used the nonce for another operation, so this one can never execute.
  if (op && chainNonce && nonceSequence(*chainNonce) > op->sequence) {
    releaseNonce(store_, address, fullNonce());
    resubmittedAt_.erase(id);
    if (before.status == kFailed) {
      markRecord(id, {.settled = true});  // told "Not sent" already, and so it stays
      co_return true;
    }
    const std::string reason(kDroppedText);
    settleRecord(id, kFailed, reason);
    markRecord(id, {.settled = true});
    tellFailed(locked, reason, id);
    co_return true;
  }
  // A refusal is believed for what the user was told: it is watched, never sent again.
  if (before.status == kFailed) co_return false;
  const std::int64_t at = now();
  if (at - before.timestamp >= policy::kNotSeenAfter.count()) {
    const std::int64_t minutes = (at - before.timestamp) / 60000;
    if (before.chain.notSeenMinutes != minutes) markRecord(id, {.notSeenMinutes = minutes});
  }
  // Neither included nor dead: the identical operation again, so that a lost answer or a
  // bundler that forgot it does not leave it in limbo.
  auto last = resubmittedAt_.find(id);
  const std::int64_t since = last == resubmittedAt_.end() ? before.timestamp : last->second;
  // Sent again only unlocked: while locked nothing leaves for the service.
  if (op && !locked && !op->signedOp.empty() && at - since >= policy::kResubmitEvery.count()) {
    resubmittedAt_[id] = at;
    auto signedOp = signedOperation(op->signedOp, hash, entryPoint, wallet_->chainId());
    if (signedOp) {
      Outcome outcome = co_await resubmitToBundler(operationContext(), std::move(*signedOp), hash,
                                                   entryPoint, wallet_->apiUrl());
      if (outcome.sent != Sent::Accepted)
        std::fprintf(stderr, "Send transaction error: submitted again: %s\n",
                     outcome.refusal.c_str());
    }
  }
  co_return false;
}

platform::Task<void> WalletController::recheckBlock(std::string id) {
  auto epoch = walletEpoch_;
  auto confirmed = [&]() -> const TransactionRecord* {
    for (const auto& r : followedRecords())
      if (r.id == id && r.status == kConfirmed && watched(r)) return &r;
    return nullptr;
  };
  const TransactionRecord* record = confirmed();
  if (!record || followedAddress().empty()) co_return;
  const TransactionRecord before = *record;
  const std::uint64_t block = *before.chain.block;
  std::uint64_t head = 0;
  chain::Json found;
  try {
    head = co_await reader_.blockNumber();
    if (head < block + policy::kReorgWatchBlocks) {
      // Named before it is awaited: GCC 12 mishandles a braced temporary in a co_await.
      chain::Json params = chain::Json::array();
      params.push_back(wallet::toQuantity(block));
      params.push_back(false);
      std::string method = "eth_getBlockByNumber";
      chain::RpcResult answer = co_await transport_.request(std::move(method), std::move(params));
      found = answer.result;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Transfer status check error: %s\n", e.what());
    co_return;
  }
  if (epoch != walletEpoch_ || !(record = confirmed()) || record->chain != before.chain) co_return;
  if (head >= block + policy::kReorgWatchBlocks) {
    ChainMark mark = before.chain;
    mark.settled = true;
    markRecord(id, mark);
    co_return;
  }
  // Gone (the head went back below it) or another block at its height; a block that names no
  // hash says nothing.
  auto hash = found.is_object() ? found.find("hash") : found.end();
  const bool replaced =
      hash != found.end() && hash->is_string() && !before.chain.blockHash.empty() &&
      wallet::lowerCase(hash->get<std::string>()) != wallet::lowerCase(before.chain.blockHash);
  if (!found.is_null() && !replaced) co_return;
  const std::string address = followedAddress();
  settleRecord(id, kPending, std::nullopt);
  markRecord(id, {});
  if (const auto* op = std::get_if<TrackedOperation>(&before.tracks))
    holdNonce(store_, address, (op->nonceKey << 64) | op->sequence, *before.hash, now());
  // The incoming scan read the blocks that went too: it reads them again.
  rewindLogScan(store_, address, block);
  // While locked the list shows it pending again at the unlock.
  if (wallet_)
    showToast("info", "Transfer Pending Again",
              "The chain no longer holds the block of your transfer of " +
                  notedAmount(before.amount + " " + before.asset) +
                  ". It is followed until the chain settles it again.");
}

void WalletController::scheduleTracking() {
  if (trackingArmed_ || followedAddress().empty()) return;
  const auto& records = followedRecords();
  if (std::none_of(records.begin(), records.end(), [](const auto& r) { return watched(r); }))
    return;
  trackingArmed_ = true;
  timers_.after(policy::kTrackEvery, [this] { launch(trackPending(), "trackPending"); });
}

WalletController::Task WalletController::trackPending() {
  std::vector<std::string> ids;
  for (const auto& r : followedRecords())
    if (watched(r)) ids.push_back(r.id);
  for (const auto& id : ids) {
    if (closing_) break;
    co_await resolveRecord(id);
  }
  trackingArmed_ = false;
  if (!closing_) scheduleTracking();
}

}  // namespace varkesto::state
