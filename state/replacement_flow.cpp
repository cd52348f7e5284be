/*
 * Sends a second user operation with the nonce of an earlier transfer, to try the transfer again
 * or to put a call that moves nothing in its place. Since one nonce can be used once, at most one
 * of the two executes. The free functions only read the record list: they price the replacement,
 * find who else holds the nonce and tell which records lose. The button handlers launch
 * replaceTransfer, which checks the record and the chain, asks the user, signs and submits. When
 * one operation is included, settleSiblings closes the others, guided by the `replaces` and
 * `cancels` links replaceTransfer wrote.
 */
#include "state/replacement_flow.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "state/deposit_withdrawal.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_prepare.hpp"
#include "state/operation_sign.hpp"
#include "state/operation_submit.hpp"
#include "state/pending_nonces.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/units.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::state {
namespace {

// Adds an eighth, rounded up, so that any fee above zero really grows: 100 gives 100 + 107 / 8 =
// 113, and 1 gives 2. Bundlers commonly want at least 10% more before they swap a pending
// operation; 12.5% clears that. Zero stays zero.
wallet::Uint256 raisedByAnEighth(const wallet::Uint256& fee) {
  return fee + (fee + 7) / 8;
}

// The result points into `records`, or is null when no record has the id. Copy what is needed
// before the list can change or a coroutine suspends.
const TransactionRecord* findRecord(const RecordList& records, const std::string& id) {
  auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == id; });
  return it == records.end() ? nullptr : &*it;
}

// Compares the nonce slot, not the operation's hash: a transfer and its replacement have different
// hashes but count as the same here.
bool sameOperation(const TrackedOperation& a, const TrackedOperation& b) {
  return wallet::lowerCase(a.sender) == wallet::lowerCase(b.sender) && a.nonceKey == b.nonceKey &&
         a.sequence == b.sequence;
}

constexpr std::string_view kNotReplaceableText =
    "Only a transfer this wallet sent as a user operation can be tried again or cancelled.";
constexpr std::string_view kNonceUsedText =
    "The chain has already used this transfer's nonce, so nothing can replace it. Its status "
    "follows the chain.";

}  // namespace

// The EntryPoint's nonce layout: the key in the upper bits, the sequence in the low 64. Key 1 with
// sequence 5 gives 2^64 + 5.
wallet::Uint256 operationNonce(const TrackedOperation& op) {
  return (op.nonceKey << 64) | op.sequence;
}

// A replacement of a pending operation must outbid it in both fees, and must not fall below what
// the network asks now. With an old fee of 80 the raised one is 90: a network fee of 85 gives 90,
// one of 120 gives 120. When the old fees are unknown, the network's stand in for them and are
// raised too. With nothing pending there is nothing to outbid.
wallet::UserOpFees replacementFees(const std::optional<wallet::UserOpFees>& previous,
                                   bool mayBePending, const wallet::UserOpFees& network) {
  if (!mayBePending) return network;
  const wallet::UserOpFees old = previous.value_or(network);
  return {.maxFeePerGas = std::max(raisedByAnEighth(old.maxFeePerGas), network.maxFeePerGas),
          .maxPriorityFeePerGas =
              std::max(raisedByAnEighth(old.maxPriorityFeePerGas), network.maxPriorityFeePerGas)};
}

// Sends zero ETH from the account to itself: valid to execute, so it uses up the nonce, yet it
// moves nothing.
std::string cancelCallData(std::string_view account) {
  return wallet::encodeTransferCallData("ETH", account, 0);
}

// Both fees or nothing: a record with only one of them counts as having unknown fees, which
// replacementFees then fills from the network.
std::optional<wallet::UserOpFees> signedFees(const TransactionRecord& record) {
  if (!record.maxFeePerGas || !record.maxPriorityFeePerGas) return std::nullopt;
  return wallet::UserOpFees{*record.maxFeePerGas, *record.maxPriorityFeePerGas};
}

// Finds a pending record that has the same nonce but is no relative of record `id`, as when the
// nonce was given back and a new transfer took it. Replacing `id` then would push out that
// unrelated transfer. Null means no such holder, and also that `id` is unknown or does not track a
// user operation.
const TransactionRecord* otherNonceHolder(const RecordList& records, const std::string& id) {
  // A record and those it replaces, back along the links; a loop ends within the list's size.
  auto lineage = [&](const TransactionRecord* r) {
    std::vector<const TransactionRecord*> line;
    for (std::size_t i = 0; r && i <= records.size(); ++i) {
      line.push_back(r);
      const auto& link = r->replaces ? r->replaces : r->cancels;
      // A link to a record no longer in the list ends the line there.
      r = link ? findRecord(records, *link) : nullptr;
    }
    return line;
  };
  // Of one family: their lineages meet.
  auto related = [&](const TransactionRecord* a, const TransactionRecord* b) {
    // Pointers can be compared because both lines are walked through the same list. If B replaces
    // A and C cancels A, the lines B, A and C, A meet at A, so B and C are related though neither
    // links to the other.
    auto one = lineage(a), two = lineage(b);
    return std::any_of(one.begin(), one.end(), [&](const auto* r) {
      return std::find(two.begin(), two.end(), r) != two.end();
    });
  };
  const TransactionRecord* record = findRecord(records, id);
  const auto* op = record ? std::get_if<TrackedOperation>(&record->tracks) : nullptr;
  if (!op) return nullptr;
  for (const auto& r : records) {
    const auto* other = std::get_if<TrackedOperation>(&r.tracks);
    if (r.id != id && other && r.status == kPending && sameOperation(*op, *other) &&
        !related(&r, record))
      return &r;
  }
  return nullptr;
}

// Works out what becomes of the other records once `includedId` has taken the nonce; it changes
// nothing itself. Failed records are settled as well as pending ones, so that they no longer look
// open to another try. If A is retried by B and cancelled by C, inclusion of C makes A and B
// cancelled, while inclusion of B makes A and C replaced.
std::vector<Settlement> siblingSettlements(const RecordList& records,
                                           const std::string& includedId) {
  std::vector<Settlement> settled;
  const TransactionRecord* included = findRecord(records, includedId);
  const auto* op = included ? std::get_if<TrackedOperation>(&included->tracks) : nullptr;
  if (!op) return settled;
  const bool cancel = included->cancels.has_value();
  for (const auto& r : records) {
    const auto* other = std::get_if<TrackedOperation>(&r.tracks);
    // A record of the same operation (the other asset of an emergency transfer) was included too.
    if (r.id == includedId || !other || !sameOperation(*op, *other) ||
        shareOperation(*included, r) || (r.status != kPending && r.status != kFailed))
      continue;
    if (cancel)
      settled.push_back({r.id, kCancelled, "Cancelled: a call that moves nothing took its nonce."});
    else
      settled.push_back({r.id, kReplaced,
                         "Another operation with the same nonce was included instead; this one "
                         "can never execute."});
  }
  return settled;
}

// A press while another action is busy is dropped, not queued.
void WalletController::on(const actions::RetryTransfer& action) {
  if (!flag(Member::busy)) launch(replaceTransfer(action.id, false), "retryTransfer");
}

void WalletController::on(const actions::CancelTransfer& action) {
  if (!flag(Member::busy)) launch(replaceTransfer(action.id, true), "cancelTransfer");
}

// Returns true only when the included record is a cancel, whose status and messages are then dealt
// with here; false leaves the included record itself untouched.
bool WalletController::settleSiblings(const std::string& id, bool success) {
  const TransactionRecord* included = findRecord(followedRecords(), id);
  if (!included) return false;
  // Copied before the loop, because settleRecord changes records and `included` may not outlive
  // that.
  const std::optional<std::string> cancelled = included->cancels;
  for (const auto& s : siblingSettlements(followedRecords(), id))
    settleRecord(s.id, s.status, s.reason);
  if (!cancelled) return false;
  // A cancel tells its own outcome: whatever its call did, it took the nonce.
  settleRecord(id, success ? kConfirmed : kFailed,
               success ? std::nullopt
                       : std::optional<std::string>(
                             "The cancel failed on chain, but it took the nonce: the transfer "
                             "can never execute."));
  // While locked nothing of the transfer is told.
  if (!wallet_) {
    notifyIfAway({"Transfer Cancelled", std::string(kSeeAfterUnlockText), id});
    return true;
  }
  const TransactionRecord* original = findRecord(transactions_, *cancelled);
  auto what = [&](const std::string& amount) {
    return original ? amount + " to " + shortenAddress(original->counterparty)
                    : std::string("the transfer");
  };
  const std::string amount = original ? original->amount + " " + original->asset : "";
  showToast("success", "Transfer Cancelled",
            "Cancelled: " + what(notedAmount(amount)) + " was not sent.");
  notifyIfAway(
      {"Transfer Cancelled", "Cancelled: " + what(notedAmount(amount)) + " was not sent.", id});
  return true;
}

// `id` is taken by value, as the coroutine may outlive the action it came from. Once busy is set,
// every way out must clear it, or the handlers above would ignore all further presses.
WalletController::Task WalletController::replaceTransfer(std::string id, bool cancel) {
  if (!wallet_) co_return;
  if (flag(Member::shardAReplaced)) {
    showToast("error", "Device Key Replaced", std::string(kShardAReplacedText));
    co_return;
  }
  const TransactionRecord* found = findRecord(transactions_, id);
  const auto* tracked = found ? std::get_if<TrackedOperation>(&found->tracks) : nullptr;
  // The nonce belongs to the sending account, so a record of another sender cannot be replaced
  // with this wallet's key.
  if (!found || found->type != "send" || !tracked ||
      wallet::lowerCase(tracked->sender) != wallet::lowerCase(wallet_->address())) {
    showToast("error", "Not Replaceable", std::string(kNotReplaceableText));
    co_return;
  }
  const bool pending = found->status == kPending;
  // A cancel needs a pending transfer; a retry takes a pending or a failed one. A failed record
  // may still have a free nonce, which the chain is asked about below.
  if (!pending && (cancel || found->status != kFailed)) {
    showToast("error", "Not Replaceable",
              cancel ? "Only a pending transfer can be cancelled."
                     : "Only a failed or pending transfer can be tried again.");
    co_return;
  }
  if (otherNonceHolder(transactions_, id)) {
    showToast("error", "Not Replaceable",
              "Another transfer now holds this transfer's nonce. Send this one again as a new "
              "transfer.");
    co_return;
  }
  // Copies, because `found` and `tracked` point into transactions_, which can change during the
  // awaits below.
  const TransactionRecord old = *found;
  const TrackedOperation op = *tracked;
  // Trying a cancel again cancels again, of the transfer it cancels.
  const std::string replacedId = old.cancels.value_or(old.id);
  // Comes after the status check, so a failed cancel can be tried again: it passes as a retry and
  // becomes a cancel only here.
  cancel = cancel || old.cancels.has_value();
  const TransactionRecord* replaced = findRecord(transactions_, replacedId);
  const TransactionRecord& named = replaced ? *replaced : old;
  // A withdrawal of the gas deposit tried again withdraws what the deposit holds now.
  const bool withdrawing = !cancel && old.withdrawsDeposit;
  const std::string transfer =
      named.withdrawsDeposit
          ? "withdrawal of " + named.amount + " ETH from the gas deposit"
          : "transfer of " + named.amount + " " + named.asset + " to " +
                (wallet::isAddress(named.counterparty) ? wallet::checksumAddress(named.counterparty)
                                                       : named.counterparty);
  set(Member::busy, true);
  // Kept from the signature on: an open question does not hold the close up.
  std::optional<Keeping> keeping;
  // The wallet may be locked or swapped during an await, so the work goes on with this copy, and
  // the epoch tells whether it is still the current one.
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  const std::string address = wallet.address();
  const wallet::Uint256 nonce = operationNonce(op);
  std::optional<std::string> failure;
  std::exception_ptr failureError;
  try {
    // A nonce the chain has passed can take nothing more: the record follows the chain.
    const wallet::Uint256 chainNonce =
        co_await reader_.getNonce(wallet.entryPointAddress(), address, op.nonceKey);
    // The chain gives the next nonce it will accept under this key. With this operation at
    // sequence 5, an answer of 5 means it is still free, and 6 means it is used.
    if (chainNonce > nonce && withdrawing) {
      // Nothing can take its nonce now, and a second withdrawal can move no more than the
      // deposit holds: the withdrawal runs again as a new operation.
      set(Member::busy, false);
      co_await withdrawDeposit();
      co_return;
    }
    if (chainNonce > nonce) {
      showToast("error", "Already Settled", std::string(kNonceUsedText));
      set(Member::busy, false);
      co_return;
    }
    const unsigned decimals = old.asset == "ETH" ? 18 : wallet::kUsdgDecimals;
    wallet::Uint256 deposit = 0;
    if (withdrawing) deposit = co_await reader_.readBalanceOf(wallet.entryPointAddress(), address);
    OperationDraft draft{
        .sender = address,
        .callData = cancel ? cancelCallData(address)
                    : withdrawing
                        ? withdrawDepositCallData(wallet.entryPointAddress(), address, deposit)
                        : wallet::encodeTransferCallData(
                              old.asset, old.counterparty,
                              wallet::toUint256(wallet::parseUnits(old.amount, decimals))),
        .entryPoint = wallet.entryPointAddress(),
        .chainId = wallet.chainId()};
    const wallet::UserOpFees network = co_await operationFees(reader_);
    // Only a pending original is outbid; after a failed one the plain network fees are used.
    const wallet::UserOpFees fees = replacementFees(signedFees(old), pending, network);
    const auto callGas = co_await estimateCallGas(reader_, draft);
    // Searched from where the replaced one was: the replacement cannot be included before it.
    PreparedOperation prepared{.op = buildOperation(draft, nonce, fees, callGas),
                               .hash = "",
                               .entryPoint = draft.entryPoint,
                               .fromBlock = old.fromBlock};
    std::string amount = cancel ? "0" : old.amount;
    if (withdrawing) {
      const auto taken = withdrawal(prepared.op, draft.entryPoint, deposit);
      if (!taken) {
        showToast("error", "Nothing to Withdraw",
                  nothingToWithdrawText(deposit, wallet::maxGasCharge(prepared.op)));
        set(Member::busy, false);
        co_return;
      }
      prepared.op = taken->op;
      amount = wallet::formatUnits(taken->amount, 18);
    }
    // Hashed last, since a withdrawal may have swapped the operation above and the signature must
    // cover the final one.
    prepared.hash = wallet::getUserOpHash(prepared.op, draft.entryPoint, draft.chainId);

    const std::string ceiling = "The most it may cost in fees is " +
                                wallet::formatUnits(wallet::maxGasCharge(prepared.op), 18) +
                                " ETH (up to " + wallet::formatUnits(fees.maxFeePerGas, 9) +
                                " gwei per gas).";
    const std::string question =
        cancel ? "Cancel the pending " + transfer +
                     "? A call that moves nothing is signed with its nonce (" + nonce.str() +
                     "), so at most one of the two executes; if the transfer is included first, "
                     "the cancel is void. " +
                     ceiling
               : "Try again: the " + std::string(pending ? "pending" : "failed") + " " + transfer +
                     " is signed again with the same nonce (" + nonce.str() + ")" +
                     (withdrawing ? ", now for " + amount + " ETH: what the gas deposit (" +
                                        wallet::formatUnits(deposit, 18) +
                                        " ETH) holds less this withdrawal's own gas"
                                  : "") +
                     ", so at most one of the two executes. " + ceiling;
    // Nothing has been signed, stored or sent up to here, so a refusal leaves the original as it
    // was.
    if (!co_await host_.confirm(question)) {
      set(Member::busy, false);
      co_return;
    }
    keeping.emplace(life_);
    prepared.op.signature = co_await signOperation(deviceAndService(wallet), prepared.hash);
    // The question can stay open for long. If the wallet changed meanwhile, the signed operation
    // is dropped before anything is recorded or submitted.
    if (epoch != walletEpoch_) throw std::runtime_error("The wallet changed before sending.");

    TransactionRecord record =
        pendingRecord(prepared, cancel ? address : old.counterparty, amount, old.asset);
    (cancel ? record.cancels : record.replaces) = replacedId;
    // Carried over so that a later retry of this record is again treated as a withdrawal.
    record.withdrawsDeposit = withdrawing;
    // What holds the nonce now, given back should the replacement be refused.
    std::optional<PendingNonce> held;
    // Has to be read before the submission, as `keep` is made for this same nonce.
    for (const auto& e : readPendingNonces(store_, address))
      if (e.nonce == nonce) held = e;
    Keep keep = keepRecord(record, address, nonce, epoch);
    // No direct route: the device key's own transaction has another nonce and could pay twice.
    Outcome outcome = co_await submitToBundler(operationContext(), prepared, wallet.apiUrl(), keep);
    // Only a clear refusal gives the nonce back. After a lost answer the replacement may still
    // execute, so it goes on holding the nonce. The earlier holder is restored rather than the
    // nonce freed, because the original may still be pending and a new transfer must not take its
    // place.
    if (outcome.sent == Sent::Refused) {
      if (held) try {
          rememberPendingNonce(store_, address, *held);
        } catch (const std::exception& e) {
          // A failed write is only logged, so that finishTransfer still deals with the outcome.
          std::fprintf(stderr, "Failed to keep the pending nonce: %s\n", e.what());
        }
      else
        releaseNonce(store_, address, nonce);
    }
    co_await finishTransfer(std::move(outcome), record, false, address, epoch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Send transaction error: %s\n", e.what());
    // C++ does not allow co_await inside a catch handler, so the error is kept and its full text
    // is worked out after the block.
    failure = friendlyErrorMessage(e);
    failureError = std::current_exception();
  }
  if (failure) {
    if (epoch == walletEpoch_)
      failure = co_await transferFailureText(failureError, *failure, false);
    showToast("error", cancel ? "Cancel Failed" : "Transfer Failed", *failure);
  }
  set(Member::busy, false);
}

}  // namespace varkesto::state
