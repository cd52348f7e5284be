// Sending ETH or USDG: the form check, the fee preview and the signed user operation, with the
// direct transaction as the fallback when the bundler is not there.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <variant>

#include "chain/chain_error.hpp"
#include "chain/direct_sender.hpp"
#include "chain/handle_op_simulation.hpp"
#include "state/chain_wait.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/history_list.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_prepare.hpp"
#include "state/operation_sign.hpp"
#include "state/operation_submit.hpp"
#include "state/pending_nonces.hpp"
#include "state/policy.hpp"
#include "state/transfer_detail.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/op_simulation.hpp"
#include "wallet/units.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::state {
namespace sim = keys::TransferSimulation;
namespace preview = keys::TransferPreview;
namespace {

unsigned decimalsOf(const std::string& asset) {
  return asset == "ETH" ? 18 : wallet::kUsdgDecimals;
}

// The typed amount in the asset's smallest unit, read exactly as the transfer reads it; fails
// with the conversion's own text.
wallet::BigInt convertAmount(const std::string& amount, const std::string& asset) {
  return wallet::parseUnits(amount, decimalsOf(asset));
}

// What the estimate's failure tells: the node's refusal is a revert, anything else leaves the
// outcome unknown.
Json failedSimulation(const std::exception& e) {
  auto* chain = dynamic_cast<const chain::ChainError*>(&e);
  if (chain && chain->kind() == chain::ChainError::Kind::Rpc)
    return {{sim::title, "Transfer Would Revert"},
            {sim::message, "The network says this transfer would revert: " + nodeReason(e.what())}};
  if (chain && chain->kind() != chain::ChainError::Kind::Invalid)
    return {{sim::title, "Not Simulated"},
            {sim::message,
             "Could not reach the network to simulate this transfer. Its outcome and "
             "fee are not known."}};
  return {{sim::title, "Not Simulated"},
          {sim::message,
           "The network's estimate could not be read. Its outcome and fee are not "
           "known."}};
}

// The operation that moves `units` of `asset` from `wallet` to `to`: the one the previews
// reckon with and the one confirmTransfer signs. Fails for an address that fails isAddress.
OperationDraft transferDraft(const wallet::ThresholdWallet& wallet, const std::string& asset,
                             const std::string& to, const wallet::Uint256& units) {
  return {.sender = wallet.address(),
          .callData = wallet::encodeTransferCallData(asset, to, units),
          .entryPoint = wallet.entryPointAddress(),
          .chainId = wallet.chainId()};
}

// `wei` in ETH with six decimals, rounded up: a most-it-may-cost figure never shows less.
std::string ethCeilingText(const wallet::Uint256& wei) {
  const wallet::Uint256 micro = (wei + 999999999999ULL) / 1000000000000ULL;
  std::string fraction = (micro % 1000000).str();
  return (micro / 1000000).str() + "." + std::string(6 - fraction.size(), '0') + fraction;
}

// `wei` in ETH with six decimals, rounded down: an amount that is surely there.
std::string ethFloorText(const wallet::Uint256& wei) {
  const wallet::Uint256 micro = wei / 1000000000000ULL;
  std::string fraction = (micro % 1000000).str();
  return (micro / 1000000).str() + "." + std::string(6 - fraction.size(), '0') + fraction;
}

}  // namespace

void WalletController::openSend() {
  set(Member::sendStep, "form");
  set(Member::recipientCheck, nullptr);
  set(Member::sendWarningAccepted, false);
  set(Member::simulation, nullptr);
  set(Member::simulating, false);
  set(Member::transferPreview, nullptr);
  set(Member::sendGasReserveEth, nullptr);
  set(Member::sendMaxEth, nullptr);
  set(Member::sendOpen, true);
  if (wallet_) launch(readGasReserve(), "readGasReserve");
}

WalletController::Task WalletController::readGasReserve() {
  // What an ETH transfer may be charged for gas: the EntryPoint takes every gas limit at
  // maxFeePerGas from the account, first from its deposit there, and returns what was not used.
  // Max on ETH leaves that much, so that "all of it" is an amount the EntryPoint lets through.
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  try {
    auto fees = co_await operationFees(reader_);
    const OperationDraft draft = transferDraft(wallet, "ETH", wallet.address(), 0);
    const auto callGas = co_await estimateCallGas(reader_, draft);
    const wallet::Uint256 charge = wallet::maxGasCharge(buildOperation(draft, 0, fees, callGas));
    const wallet::Uint256 deposit =
        co_await reader_.readBalanceOf(wallet.entryPointAddress(), wallet.address());
    const wallet::Uint256 reserve = charge > deposit ? charge - deposit : wallet::Uint256(0);
    const wallet::Uint256 balance = co_await reader_.getBalance(wallet.address());
    if (epoch != walletEpoch_) co_return;
    set(Member::sendGasReserveEth, ethCeilingText(reserve));
    set(Member::sendMaxEth,
        ethFloorText(balance > reserve ? balance - reserve : wallet::Uint256(0)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to read the gas reserve: %s\n", e.what());
  }
}

std::optional<wallet::Uint256> WalletController::checkTransferForm() {
  if (flag(Member::shardAReplaced)) {
    showToast("error", "Device Key Replaced", std::string(kShardAReplacedText));
    return std::nullopt;
  }
  // A bundler keeps at most 4 operations of an unstaked sender (ERC-7562): a fifth waits.
  if (wallet_ && pendingCount(store_, wallet_->address()) >= policy::kMaxNonceKeys) {
    showToast("error", "Transfers Pending", std::string(kFourPendingText));
    return std::nullopt;
  }
  std::string recipient = text(Member::sendRecipient);
  if (!wallet::isAddress(recipient)) {
    // The form of an address with a wrong mix of cases: only its EIP-55 checksum fails.
    const bool checksum = wallet::isAddress(wallet::lowerCase(recipient)) &&
                          recipient.size() == 42 && recipient.rfind("0x", 0) == 0;
    showToast("error", "Invalid Address",
              checksum ? std::string(kRecipientChecksumText)
                       : "Recipient must be a valid 0x-prefixed address.");
    return std::nullopt;
  }
  if (wallet::lowerCase(recipient) == wallet::kZeroAddress) {
    showToast("error", "Invalid Address", std::string(kZeroRecipientText));
    return std::nullopt;
  }
  if (wallet_ && wallet::lowerCase(recipient) == wallet::lowerCase(wallet_->address())) {
    showToast("error", "Invalid Address", std::string(kOwnRecipientText));
    return std::nullopt;
  }
  bool eth = enumValue<Member::selectedAsset>() == Asset::ETH;
  std::string asset = eth ? "ETH" : "USDG";
  wallet::BigInt units;
  try {
    units = convertAmount(text(Member::sendAmount), asset);
  } catch (const std::exception&) {
    showToast("error", "Invalid Amount", std::string(amountFormText(text(Member::sendAmount))));
    return std::nullopt;
  }
  if (units <= 0) {
    bool typedZero = !(readNumber(text(Member::sendAmount)) > 0);
    showToast("error", "Invalid Amount",
              typedZero ? "Please enter a transfer amount greater than 0."
                        : smallestUnitText(asset, decimalsOf(asset)));
    return std::nullopt;
  }
  std::string balance = text(eth ? Member::ethBalance : Member::usdgBalance);
  bool covered = true;
  try {
    covered = units <= convertAmount(balance, asset);
  } catch (const std::exception&) {
    covered = false;
  }
  if (!covered) {
    showToast("error", "Insufficient Balance", "Available balance: " + balance + " " + asset);
    return std::nullopt;
  }
  return wallet::toUint256(units);
}

void WalletController::reviewTransfer() {
  if (!wallet_) return;
  auto units = checkTransferForm();
  if (!units) return;
  std::string asset = text(Member::selectedAsset);
  set(Member::transferPreview,
      {{preview::recipient, wallet::checksumAddress(text(Member::sendRecipient))},
       {preview::amount, wallet::formatUnits(wallet::BigInt(*units), decimalsOf(asset))},
       {preview::typedAmount, canonicalAmount(text(Member::sendAmount))}});
  set(Member::sendStep, "preview");
  publishRecipientCheck(text(Member::sendRecipient));
  launch(simulateTransfer(text(Member::sendRecipient), *units, asset), "simulateTransfer");
}

WalletController::Task WalletController::simulateTransfer(std::string recipient,
                                                          wallet::Uint256 units,
                                                          std::string asset) {
  if (!wallet_) co_return;
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  set(Member::simulating, true);
  set(Member::simulation, nullptr);
  std::string gasText = text(Member::gasPriceGwei);
  Json simulation{{sim::status, "warning"},
                  {sim::title, "Not Simulated"},
                  {sim::gasLimit, nullptr},
                  {sim::gasPriceGwei, gasText},
                  {sim::estimatedFeeEth, nullptr},
                  {sim::estimatedFeeUsd, nullptr},
                  {sim::message, ""}};
  try {
    // The operation as confirmTransfer builds it, run by the EntryPoint's own simulation: the
    // prefund against the balance and deposit, the account's validation and its call.
    const OperationDraft draft = transferDraft(wallet, asset, recipient, units);
    // The call as the EntryPoint makes it: a revert here is the transfer's own.
    const wallet::Uint256 callGas =
        co_await reader_.estimateAccountCallGas(draft.entryPoint, draft.sender, draft.callData);
    // Unread fees: the defaults, as confirmTransfer takes them, paid in full.
    std::optional<wallet::NetworkFees> network;
    try {
      network = co_await reader_.getNetworkFees();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to read the network fees, using the defaults: %s\n", e.what());
    }
    const wallet::UserOpFees fees =
        network ? wallet::userOpFees(*network) : wallet::defaultUserOpFees();
    const wallet::Uint256 nonce = co_await reader_.getNonce(draft.entryPoint, draft.sender);
    const wallet::UserOperation op = buildOperation(draft, nonce, fees, callGas);
    const wallet::Uint256 maxCharge = wallet::maxGasCharge(op);
    std::optional<std::string> refusal;
    if (asset == "ETH") {
      // The simulation cannot see the call fail after the prefund (it reverts in any case), so
      // the amount and the prefund the deposit does not cover are checked against the balance.
      const wallet::Uint256 deposit =
          co_await reader_.readBalanceOf(draft.entryPoint, draft.sender);
      const wallet::Uint256 balance = co_await reader_.getBalance(draft.sender);
      const wallet::Uint256 missing = maxCharge > deposit ? maxCharge - deposit : 0;
      if (balance < units + missing) {
        std::fprintf(stderr, "Simulation: balance %s below amount %s and prefund %s\n",
                     balance.str().c_str(), units.str().c_str(), missing.str().c_str());
        refusal = entryPointCodeText("AA21");
      }
    }
    wallet::UserOperation simulated = wallet::simulationOperation(op);
    const wallet::SimulationRevert revert =
        co_await chain::simulateHandleOp(transport_, draft.entryPoint, simulated);
    if (const auto* failed = std::get_if<wallet::FailedOp>(&revert)) {
      std::fprintf(stderr, "Simulation: the EntryPoint refused the operation: %s\n",
                   failed->reason.c_str());
      refusal = entryPointCodeText(failed->reason)
                    .value_or("The network would refuse this transfer before running it.");
    }
    if (refusal) {
      simulation.update({{sim::title, "Transfer Would Fail"}, {sim::message, *refusal}});
    } else {
      // What the operation is expected to be charged: the gas the EntryPoint counts for it
      // (preVerificationGas included) at the base fee now plus the tip.
      const wallet::Uint256 gas =
          wallet::simulatedGas(std::get<wallet::ExecutionResult>(revert), simulated);
      const wallet::Uint256 price =
          network ? std::min(fees.maxFeePerGas, network->nextBaseFee + fees.maxPriorityFeePerGas)
                  : fees.maxFeePerGas;
      const double fee = (gas * price).convert_to<double>() * 1e-18;
      double ethPrice = feeds_.ethPriceUsd();
      if (std::isnan(ethPrice) || ethPrice == 0) ethPrice = policy::kStandInEthPriceUsd;
      simulation.update(
          {{sim::status, "success"},
           {sim::title, "Simulation Passed"},
           {sim::gasLimit, gas.str()},
           {sim::estimatedFeeEth, fixedText(fee, 6)},
           {sim::estimatedFeeUsd, fixedText(fee * ethPrice, 4)},
           {sim::maxFeeEth, ethCeilingText(maxCharge)},
           {sim::message, "Simulation passed. Contract call verified with zero reverts."}});
    }
  } catch (const std::exception& e) {
    // The preview says what is known; nothing stands in for the estimate.
    std::fprintf(stderr, "Simulation failed: %s\n", e.what());
    simulation.update(failedSimulation(e));
  }
  if (epoch == walletEpoch_) {
    // What leaves the account for an ETH send: the amount and its gas, together.
    set(Member::sendTotal,
        asset == "ETH" ? sendTotalJson(wallet::formatEther(wallet::BigInt(units)), simulation)
                       : Json());
    set(Member::simulation, std::move(simulation));
  }
  set(Member::simulating, false);
}

// The steps of a signed operation (state/operation_*.hpp), then the outcome mapped to the
// record, the dialog and the toasts.
WalletController::Task WalletController::confirmTransfer() {
  if (!wallet_) co_return;
  auto checked = checkTransferForm();
  if (!checked) co_return;
  if (lookAlikeUnconfirmed(text(Member::sendRecipient))) {
    showToast("error", "Check the Address",
              "This address looks like one you know but is a different address. Confirm that you "
              "checked it in full before sending.");
    co_return;
  }
  set(Member::busy, true);
  Keeping keeping(life_);
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  std::string recipient = text(Member::sendRecipient), asset = text(Member::selectedAsset);
  auto units = *checked;
  // The record and the toasts name the amount the operation moves, in the one form records
  // use (".5" is "0.5"), not the typed text.
  std::string amount = wallet::formatUnits(wallet::BigInt(units), decimalsOf(asset));
  // A failure before the submission: its sentence and its text.
  std::optional<std::string> failure;
  std::exception_ptr failureError;
  bool direct = false;
  try {
    const OperationContext context = operationContext();
    // Named before it is awaited: GCC 12 destroys a braced temporary in a co_await twice.
    OperationDraft draft = transferDraft(wallet, asset, recipient, units);
    draft.findFrom = true;
    PreparedOperation prepared = co_await prepareOperation(context, std::move(draft));
    prepared.op.signature = co_await signOperation(deviceAndService(wallet), prepared.hash);
    if (epoch != walletEpoch_) throw std::runtime_error("The wallet changed before sending.");

    TransactionRecord record = pendingRecord(prepared, recipient, amount, asset);
    Keep keep = keepRecord(record, wallet.address(), prepared.op.nonce, epoch);
    Outcome outcome = co_await submitToBundler(context, prepared, wallet.apiUrl(), keep);
    direct = outcome.bundlerUnavailable;
    // A refusal keeps the nonce held: only the chain using it ends the hold.
    if (direct) releaseNonce(store_, wallet.address(), prepared.op.nonce);
    if (direct) {
      // The operation already signed goes to the EntryPoint from the device key: the account
      // pays the recipient, the device key only the transaction's gas.
      DirectTransfer transfer{
          .deviceKey = wallet::PrivateKey::fromHex(wallet.shardA().privateKey().reveal()),
          .operation = prepared};
      outcome = co_await submitDirect(context, std::move(transfer), keep);
    }
    co_await finishTransfer(std::move(outcome), record, direct, wallet.address(), epoch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Send transaction error: %s\n", e.what());
    failure = friendlyErrorMessage(e);
    failureError = std::current_exception();
  }
  if (failure) {
    if (epoch == walletEpoch_)
      failure = co_await transferFailureText(failureError, *failure, direct);
    showToast("error", "Transfer Failed", *failure);
    notifyIfAway({"Transfer Failed", *failure, ""});
  }
  set(Member::busy, false);
}

WalletController::Task WalletController::finishTransfer(Outcome outcome, TransactionRecord record,
                                                        bool direct, std::string address,
                                                        std::uint64_t epoch) {
  const std::string &recordId = record.id, &amount = record.amount, &asset = record.asset;
  // A refusal is believed for what the user is told; the record stays watched (a service may
  // refuse what it has had mined) until the chain uses the nonce.
  if (outcome.sent == Sent::Refused) {
    if (epoch == walletEpoch_ && co_await resolveRecord(recordId)) co_return;
    const std::string& refusal = outcome.refusal;
    std::fprintf(stderr, "Send transaction error: %s\n", refusal.c_str());
    std::string friendly = friendlyErrorMessage(refusal);
    if (epoch == walletEpoch_)
      friendly = co_await transferFailureText(outcome.error, friendly, direct);
    if (epoch == walletEpoch_) settleRecord(recordId, kFailed, friendly);
    showToast("error", "Transfer Failed", "Not sent: " + friendly);
    notifyIfAway({"Transfer Failed", "Not sent: " + friendly, recordId});
    scheduleTracking();
    co_return;
  }
  // Accepted or unknown: the chain says which, within a short wait or later in the background.
  bool resolved = false;
  // Named before it is awaited: GCC 12 destroys a temporary in a co_await twice.
  ChainLook look = [&]() -> platform::Task<bool> {
    if (epoch != walletEpoch_) co_return true;
    resolved = co_await resolveRecord(recordId);
    co_return resolved;
  };
  co_await lookUntil(clock_, policy::kInclusionWait, std::move(look));
  if (!resolved)
    showToast("info", "Transfer Submitted",
              "Your transfer of " + notedAmount(amount + " " + asset) +
                  " was submitted and is pending. You will be told when the chain confirms it.");
  set(Member::sendAmount, "");
  set(Member::sendRecipient, "");
  set(Member::sendStep, "form");
  set(Member::simulation, nullptr);
  set(Member::transferPreview, nullptr);
  set(Member::recipientCheck, nullptr);
  set(Member::sendWarningAccepted, false);
  set(Member::sendOpen, false);
  scheduleTracking();
  timers_.after(policy::kRefreshAfterSend, [this, address, epoch] {
    if (epoch == walletEpoch_) launch(refreshBalances(address), "refreshBalances");
  });
}

platform::Task<std::string> WalletController::transferFailureText(std::exception_ptr error,
                                                                  std::string friendly,
                                                                  bool direct) {
  // A refused signature with this computer's key no longer an owner: a recovery elsewhere.
  if (isSignatureRefusal(error) && wallet_) {
    co_await checkShardAOwner(wallet_->address(), wallet_->shardA().address());
    if (flag(Member::shardAReplaced)) co_return std::string(kShardAReplacedText);
  }
  try {
    if (direct && error) std::rethrow_exception(error);
  } catch (const chain::UnfundedDeviceKey& e) {
    co_return std::string(kDeviceKeyUnfundedText) + " " + e.what();
  } catch (...) {
  }
  if (direct && errorText(error).find("insufficient funds") != std::string::npos)
    co_return std::string(kDeviceKeyUnfundedText);
  co_return friendly;
}

}  // namespace varkesto::state
