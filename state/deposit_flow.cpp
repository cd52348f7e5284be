// "Withdraw gas deposit": the account's EntryPoint deposit back to its balance, by a user
// operation it signs with Shard A and Shard B like a transfer, recorded as a withdrawal (its
// amount to the account itself), which "Try again" withdraws afresh.
#include <cstdio>
#include <stdexcept>

#include "state/deposit_withdrawal.hpp"
#include "state/error_text.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_prepare.hpp"
#include "state/operation_sign.hpp"
#include "state/operation_submit.hpp"
#include "state/pending_nonces.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {

void WalletController::on(const actions::WithdrawDeposit&) {
  if (wallet_ && !flag(Member::withdrawingDeposit) && !flag(Member::busy))
    launch(withdrawDeposit(), "withdrawDeposit");
}

WalletController::Task WalletController::withdrawDeposit() {
  // The same test as in the action handler, repeated so that it holds however the flow is started.
  if (!wallet_ || flag(Member::withdrawingDeposit) || flag(Member::busy)) co_return;
  if (flag(Member::shardAReplaced)) {
    showToast("error", "Device Key Replaced", std::string(kShardAReplacedText));
    co_return;
  }
  set(Member::withdrawingDeposit, true);
  set(Member::busy, true);
  // Declared outside the try so that, once set before signing, it lasts to the end of the flow,
  // failure handling included.
  std::optional<Keeping> keeping;
  // A copy, because wallet_ may be replaced during any of the waits below; the epoch noted next
  // tells whether that happened.
  const auto wallet = *wallet_;
  const auto epoch = walletEpoch_;
  const std::string address = wallet.address(), entryPoint = wallet.entryPointAddress();
  std::optional<std::string> failure;
  std::exception_ptr failureError;
  try {
    const wallet::Uint256 deposit = co_await reader_.readBalanceOf(entryPoint, address);
    const OperationContext context = operationContext();
    // Prepared for the whole deposit, then the amount lowered to what its own prefund leaves.
    OperationDraft draft{.sender = address,
                         .callData = withdrawDepositCallData(entryPoint, address, deposit),
                         .entryPoint = entryPoint,
                         .chainId = wallet.chainId(),
                         .findFrom = true};
    PreparedOperation prepared = co_await prepareOperation(context, std::move(draft));
    // Lowers the amount to what the operation's own gas leaves: a deposit of 0.01 ETH with a
    // maximum charge of 0.002 ETH withdraws at most 0.008 ETH. No value means there is no such
    // amount, and the flow ends with a toast before the user is asked.
    const auto taken = withdrawal(prepared.op, entryPoint, deposit);
    if (!taken) {
      showToast("error", "Nothing to Withdraw",
                nothingToWithdrawText(deposit, wallet::maxGasCharge(prepared.op)));
      set(Member::withdrawingDeposit, false);
      set(Member::busy, false);
      // An early return skips the resets at the end of the flow, so both flags are cleared by hand
      // first; left set, they would block later withdrawals.
      co_return;
    }
    prepared.op = taken->op;
    // The new amount changed the call data and perhaps preVerificationGas, so the hash from
    // prepareOperation no longer fits. The signature must cover the operation as it will be sent.
    prepared.hash = wallet::getUserOpHash(prepared.op, entryPoint, wallet.chainId());
    const std::string amount = wallet::formatUnits(taken->amount, 18);
    const std::string prefund = wallet::formatUnits(wallet::maxGasCharge(prepared.op), 18);
    // The figures shown come from the final operation, after the amount was lowered. Declining
    // ends the flow with nothing signed or recorded.
    if (!co_await host_.confirm(
            "Withdraw " + amount + " ETH of the gas deposit (" + wallet::formatUnits(deposit, 18) +
            " ETH) to this wallet's balance? The rest is held back for this withdrawal's own "
            "gas: the most it may cost in fees is " +
            prefund + " ETH, and what it does not use stays in the deposit.")) {
      set(Member::withdrawingDeposit, false);
      set(Member::busy, false);
      co_return;
    }
    // The dialog may stay open for long; a wallet changed meanwhile must not have this operation
    // signed.
    if (epoch != walletEpoch_) throw std::runtime_error("The wallet changed before sending.");
    keeping.emplace(life_);
    prepared.op.signature = co_await signOperation(deviceAndService(wallet), prepared.hash);
    // Signing is a wait as well, so the wallet is checked once more before anything is recorded or
    // sent.
    if (epoch != walletEpoch_) throw std::runtime_error("The wallet changed before sending.");

    TransactionRecord record = pendingRecord(prepared, address, amount, "ETH");
    // Marked before keepRecord takes the record, so that the kept one is known as a deposit
    // withdrawal.
    record.withdrawsDeposit = true;
    Keep keep = keepRecord(record, address, prepared.op.nonce, epoch);
    // No direct route: the deposit pays this operation's gas, a device key's transaction would
    // not make it cheaper.
    Outcome outcome = co_await submitToBundler(context, prepared, wallet.apiUrl(), keep);
    co_await finishTransfer(std::move(outcome), record, false, address, epoch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Withdraw deposit error: %s\n", e.what());
    failure = friendlyErrorMessage(e);
    // The exception is saved because co_await is not allowed inside a catch handler;
    // transferFailureText is awaited after it.
    failureError = std::current_exception();
  }
  if (failure) {
    // The fuller text is asked for only while the same wallet is open; otherwise the plain message
    // is shown.
    if (epoch == walletEpoch_)
      failure = co_await transferFailureText(failureError, *failure, false);
    showToast("error", "Withdrawal Failed", *failure);
  }
  set(Member::withdrawingDeposit, false);
  set(Member::busy, false);
}

}  // namespace varkesto::state
