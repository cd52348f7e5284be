// Moving funds with Shard A and Shard C while the wallet service does not answer: the typed
// Shard C checked against the account on chain, one operation (a transfer, or executeBatch of
// everything) signed here by both, and sent by the device key itself as handleOps. Nothing goes
// to the wallet service.
//
// Who pays what: the account pays the EntryPoint's prefund (its deposit there first, then its
// balance); the device key pays the handleOps transaction's gas and, as the beneficiary, gets
// the operation's gas cost back from the EntryPoint.
#include <cstdio>

#include "chain/chain_error.hpp"
#include "chain/direct_sender.hpp"
#include "platform/qr_png.hpp"
#include "state/display_format.hpp"
#include "state/emergency_flow.hpp"
#include "state/error_text.hpp"
#include "state/history_list.hpp"
#include "state/nonce_choice.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_outcome.hpp"
#include "state/operation_prepare.hpp"
#include "state/policy.hpp"
#include "state/state_error.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/exit_call_data.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {
namespace preview = keys::EmergencyPreview;
namespace {

// `wei` in ETH with six decimals, rounded up (`up`) or down.
std::string sixDecimals(const wallet::Uint256& wei, bool up) {
  // One millionth of an ETH in wei. For 1500000000001 wei, rounding up gives "0.000002" and
  // rounding down "0.000001".
  const wallet::Uint256 unit = 1000000000000ULL;
  const wallet::Uint256 micro = up ? (wei + unit - 1) / unit : wei / unit;
  std::string fraction = (micro % 1000000).str();
  // The remainder loses its leading zeros as a number, so they are padded back to six places.
  return (micro / 1000000).str() + "." + std::string(6 - fraction.size(), '0') + fraction;
}

wallet::PrivateKey deviceKeyOf(const wallet::ThresholdWallet& wallet) {
  return wallet::PrivateKey::fromHex(wallet.shardA().privateKey().reveal());
}

}  // namespace

void WalletController::on(const actions::OpenEmergency&) {
  if (!wallet_) return;
  // Has to come first: it clears what an earlier run left, and it also sets emergencyOpen to
  // false, which is turned on again below.
  endEmergency();
  set(Member::sendOpen, false);
  set(Member::emergencyOpen, true);
}

void WalletController::on(const actions::CheckEmergencyKey& action) {
  // The typed key is held as a secret from here on; the intent's copy is wiped.
  wallet::SecretText key(trimText(action.key));
  auto& typed = const_cast<std::string&>(action.key);
  wallet::secureWipe(typed.data(), typed.size());
  // Checked only after the wipe above, so an intent that is turned down here has its typed key
  // cleared as well.
  if (wallet_ && !flag(Member::emergencyBusy))
    launch(checkEmergencyKey(std::move(key)), "checkEmergencyKey");
}

void WalletController::on(const actions::ReviewEmergency&) {
  // reviewEmergency dereferences both the wallet and Shard C, and Shard C is there only after
  // checkEmergencyKey accepted it.
  if (wallet_ && emergencyShardC_ && !flag(Member::emergencyBusy))
    launch(reviewEmergency(), "reviewEmergency");
}

void WalletController::on(const actions::ConfirmEmergency&) {
  // emergencyOp_ exists only once a review has signed an operation, so nothing can be confirmed
  // that was not built from the form first.
  if (wallet_ && emergencyOp_ && !flag(Member::emergencyBusy))
    launch(confirmEmergency(), "confirmEmergency");
}

void WalletController::on(const actions::CloseEmergency&) {
  endEmergency();
}

// The single way back to the starting state, used on opening, on closing and once an operation has
// gone out. Each coroutine copies emergencyRun_ at its start, or is handed it, and compares after
// its waits, so results of a finished run are not shown in the next one.
void WalletController::endEmergency() {
  ++emergencyRun_;  // a check, preview or funding wait still running drops its result
  emergencyShardC_.reset();
  emergencyOp_.reset();
  set(Member::emergencyOpen, false);
  setEnum<Member::emergencyStep>(EmergencyStep::key);
  set(Member::emergencyRecipient, "");
  set(Member::emergencyAmount, "");
  setEnum<Member::emergencyAsset>(EmergencyAsset::everything);
  set(Member::emergencyBusy, false);
  set(Member::emergencyError, "");
  set(Member::emergencyPreview, nullptr);
  set(Member::emergencyQr, nullptr);
}

WalletController::Task WalletController::checkEmergencyKey(wallet::SecretText key) {
  // Taken before the first wait; a copy made later could already belong to a newer run.
  const auto run = emergencyRun_;
  const std::string account = wallet_->address();
  set(Member::emergencyError, "");
  std::optional<wallet::ShardKey> shardC;
  try {
    // Parsing needs no chain, so a text that is not a key is refused at once, before the busy flag
    // is set.
    shardC = wallet::ShardKey::fromPrivateKey(key.reveal(), "recovery");
  } catch (const std::exception&) {
    set(Member::emergencyError, std::string(kNotAKeyText));
    co_return;
  }
  set(Member::emergencyBusy, true);
  std::string refusal;
  try {
    co_await chain::requireShardC(reader_, account, shardC->address());
  } catch (const chain::ChainError& e) {
    // An Invalid error's own text is shown as it stands; other failures are put into the general
    // friendly wording.
    refusal = e.kind() == chain::ChainError::Kind::Invalid ? e.what() : friendlyErrorMessage(e);
  } catch (const std::exception& e) {
    refusal = friendlyErrorMessage(e);
  }
  // The flow may have been closed or opened anew during the chain read. The busy flag and the
  // error then belong to another run and must not be touched.
  if (run != emergencyRun_) co_return;
  set(Member::emergencyBusy, false);
  if (!refusal.empty()) {
    set(Member::emergencyError, refusal);
    co_return;
  }
  // Kept only now that the chain check has passed. Having Shard C here is what lets
  // ReviewEmergency start.
  emergencyShardC_ = std::move(shardC);
  setEnum<Member::emergencyStep>(EmergencyStep::form);
}

// Gives the amounts, or nullopt after putting the reason in emergencyError. It reads only the
// form; balances are compared later in reviewEmergency.
std::optional<EmergencyAmounts> WalletController::checkEmergencyForm() {
  const std::string recipient = text(Member::emergencyRecipient);
  const std::string own = wallet::lowerCase(wallet_->address());
  auto refuse = [&](std::string_view why) {
    set(Member::emergencyError, std::string(why));
    return std::nullopt;
  };
  if (!wallet::isAddress(recipient))
    return refuse("Recipient must be a valid 0x-prefixed address.");
  if (wallet::lowerCase(recipient) == wallet::kZeroAddress) return refuse(kZeroRecipientText);
  if (wallet::lowerCase(recipient) == own) return refuse(kOwnRecipientText);
  const auto asset = enumValue<Member::emergencyAsset>();
  // The amounts stay zero here, since what can be moved depends on balances and gas.
  // reviewEmergency fills them in.
  if (asset == EmergencyAsset::everything) return EmergencyAmounts{.everything = true};
  const bool eth = asset == EmergencyAsset::ETH;
  wallet::BigInt units;
  try {
    units = wallet::parseUnits(text(Member::emergencyAmount), eth ? 18 : wallet::kUsdgDecimals);
  } catch (const std::exception&) {
    return refuse(amountFormText(text(Member::emergencyAmount)));
  }
  // Tested while the number is still a signed BigInt, ahead of the conversion to an unsigned one.
  if (units <= 0) return refuse("Please enter a transfer amount greater than 0.");
  EmergencyAmounts amounts;
  (eth ? amounts.eth : amounts.usdg) = wallet::toUint256(units);
  return amounts;
}

// Reads the balances, builds the operation, fills its gas, signs it with both shards and stores it
// for confirmEmergency, then lets previewDeviceGas choose the next step. The order matters: the
// gas decides how much ETH can move, and the signature has to cover the final call data.
WalletController::Task WalletController::reviewEmergency() {
  set(Member::emergencyError, "");
  auto amounts = checkEmergencyForm();
  if (!amounts) co_return;
  const auto run = emergencyRun_;
  // Copies, because endEmergency can reset emergencyShardC_ during any of the waits below.
  const auto wallet = *wallet_;
  const auto shardC = *emergencyShardC_;
  const std::string account = wallet.address(), entryPoint = wallet.entryPointAddress();
  const std::string recipient = wallet::checksumAddress(text(Member::emergencyRecipient));
  set(Member::emergencyBusy, true);
  try {
    const wallet::Uint256 balance = co_await reader_.getBalance(account);
    const wallet::Uint256 usdg =
        co_await reader_.readBalanceOf(std::string(wallet::kUsdgAddress), account);
    // The form fills just one of the two amounts unless everything is moved, so a nonzero ETH
    // amount also tells which balance the refusal should name.
    if (!amounts->everything && (amounts->eth > balance || amounts->usdg > usdg))
      throw StateError(
          amounts->eth > 0
              ? "Available balance: " + wallet::formatUnits(balance, 18) + " ETH"
              : "Available balance: " + wallet::formatUnits(usdg, wallet::kUsdgDecimals) + " USDG");
    // For a single asset, a nonzero eth selects the ETH transfer and zero the USDG one. For
    // everything, both go into one batch.
    auto callData = [&](const wallet::Uint256& eth) {
      if (amounts->everything) return wallet::encodeEverythingCallData(recipient, eth, usdg);
      return eth > 0 ? wallet::encodeTransferCallData("ETH", recipient, eth)
                     : wallet::encodeTransferCallData("USDG", recipient, amounts->usdg);
    };
    // Named before it is used: GCC 12 destroys a braced temporary in a co_await twice.
    const OperationContext context = operationContext();
    const wallet::Uint256 nonce = co_await nextOperationNonce(context, account, entryPoint);
    wallet::UserOperation op = wallet::fillUserOpDefaults(
        {.sender = account,
         .callData = callData(amounts->everything ? balance : amounts->eth),
         .nonce = nonce});
    op = co_await chain::withHandleOpsGas(transport_, entryPoint, std::move(op));
    if (amounts->everything) {
      // All the ETH but what the prefund may take beyond the account's deposit: the EntryPoint
      // takes the prefund before the call runs. The gas fields stay those of the whole balance.
      const wallet::Uint256 prefund = wallet::maxGasCharge(op);
      const wallet::Uint256 deposit = co_await reader_.readBalanceOf(entryPoint, account);
      const wallet::Uint256 short_ = prefund > deposit ? prefund - deposit : wallet::Uint256(0);
      // With a balance of 100, a prefund of 30 and a deposit of 10, the account itself must cover
      // 20 and 80 is sent. Sending all 100 would leave the call short once the prefund is taken. A
      // balance that does not exceed the shortfall moves no ETH.
      amounts->eth = balance > short_ ? balance - short_ : wallet::Uint256(0);
      amounts->usdg = usdg;
      op.callData = callData(amounts->eth);
    }
    // Signed last, since the hash covers the call data and the gas fields; a later change to
    // either would make the signature invalid.
    op.signature = wallet.signUserOpWithShardC(shardC, wallet::getUserOpHash(op));
    if (run != emergencyRun_) co_return;
    // The operation and its amounts are stored together: confirmEmergency sends the one and writes
    // its records from the other.
    emergencyOp_ = op;
    emergencyAmounts_ = *amounts;
    set(Member::emergencyPreview,
        {{preview::recipient, recipient},
         {preview::eth, wallet::formatUnits(amounts->eth, 18)},
         {preview::usdg, wallet::formatUnits(amounts->usdg, wallet::kUsdgDecimals)},
         {preview::deviceAddress, wallet.shardA().address()},
         {preview::deviceGasEth, ""},
         {preview::deviceBalanceEth, ""}});
    co_await previewDeviceGas(run);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Emergency transfer error: %s\n", e.what());
    if (run == emergencyRun_) set(Member::emergencyError, friendlyErrorMessage(e));
  }
  // Clears the flag only for its own run; a newer run may have set it for itself.
  if (run == emergencyRun_) set(Member::emergencyBusy, false);
}

// What the device key's handleOps transaction may cost and what it holds: the preview when it
// can pay, else the funding step, which reads its balance again until it can.
platform::Task<void> WalletController::previewDeviceGas(std::uint64_t run) {
  const auto wallet = *wallet_;
  chain::DirectSender sender(deviceKeyOf(wallet), transport_);
  wallet::Uint256 needed, held;
  bool funded = true;
  try {
    // This transaction is signed just to learn its highest cost and is then dropped.
    // confirmEmergency signs again when the user goes ahead.
    auto signedOps = co_await sender.signHandleOps(wallet.entryPointAddress(), *emergencyOp_);
    needed = signedOps.maxCostWei;
    held = co_await reader_.getBalance(sender.address());
  } catch (const chain::UnfundedDeviceKey& e) {
    // The exception carries the same two figures, so the funding step can show what is needed and
    // what is held.
    needed = e.neededWei();
    held = e.heldWei();
    funded = false;
  }
  if (run != emergencyRun_) co_return;
  Json shown = get(Member::emergencyPreview);
  // The need is rounded up and the balance down, so the shown need is never below the real one and
  // the shown balance never above it.
  shown[preview::deviceGasEth] = sixDecimals(needed, true);
  shown[preview::deviceBalanceEth] = sixDecimals(held, false);
  set(Member::emergencyPreview, std::move(shown));
  if (funded) {
    set(Member::emergencyQr, nullptr);
    setEnum<Member::emergencyStep>(EmergencyStep::preview);
    co_return;
  }
  try {
    set(Member::emergencyQr, platform::pngDataUrl(platform::qrPng(sender.address())));
  } catch (const std::exception&) {
    // The address is shown as text as well.
  }
  setEnum<Member::emergencyStep>(EmergencyStep::funding);
  // Launched on its own and not awaited, so the caller can finish and clear the busy flag while
  // the wait for funds goes on.
  launch(waitForDeviceFunding(run, needed), "waitForDeviceFunding");
}

WalletController::Task WalletController::waitForDeviceFunding(std::uint64_t run,
                                                              wallet::Uint256 needed) {
  const std::string device = wallet_->shardA().address();
  while (run == emergencyRun_ && !closing_) {
    co_await clock_.sleep(policy::kDeviceFundingPoll);
    // Closing the flow or the program during the sleep ends the wait before another balance is
    // read.
    if (run != emergencyRun_ || closing_) co_return;
    try {
      // A failed read is only logged below, and the loop tries again after the next sleep.
      if (co_await reader_.getBalance(device) >= needed) break;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Device key balance check error: %s\n", e.what());
    }
  }
  if (run != emergencyRun_ || closing_) co_return;
  set(Member::emergencyBusy, true);
  try {
    // The cost is worked out afresh. If gas has risen beyond the balance meanwhile, this call
    // returns to the funding step and launches a new wait, while this one ends. It can use
    // emergencyOp_ because an unchanged run means endEmergency has not cleared it.
    co_await previewDeviceGas(run);
  } catch (const std::exception& e) {
    if (run == emergencyRun_) set(Member::emergencyError, friendlyErrorMessage(e));
  }
  if (run == emergencyRun_) set(Member::emergencyBusy, false);
}

// Signs the device key's transaction, writes the records, holds the nonce, broadcasts, and then
// follows each record to its outcome. Writing comes before sending, so an operation that went out
// is on record even if the program stops right after.
WalletController::Task WalletController::confirmEmergency() {
  const auto run = emergencyRun_;
  const auto wallet = *wallet_;
  const auto epoch = walletEpoch_;
  // The operation, amounts and recipient are copied before the first wait, because closing the
  // flow clears the members and the preview they come from.
  const wallet::UserOperation op = *emergencyOp_;
  const EmergencyAmounts amounts = emergencyAmounts_;
  const std::string recipient = get(Member::emergencyPreview)[preview::recipient];
  const std::string hash = wallet::getUserOpHash(op);
  set(Member::emergencyBusy, true);
  set(Member::emergencyError, "");
  Keeping keeping(life_);
  std::optional<std::string> fromBlock;
  try {
    // Read before anything is sent, so the block that includes the operation cannot lie before the
    // start of the search.
    fromBlock = wallet::toQuantity(co_await reader_.blockNumber());
  } catch (const std::exception&) {
    // Searched from block 0 then.
  }
  chain::DirectSender sender(deviceKeyOf(wallet), transport_);
  chain::SignedTransaction signedOps;
  // A flag carries the case out of the handler, because C++ allows no co_await inside a catch
  // block and previewDeviceGas has to be awaited.
  bool unfunded = false;
  try {
    signedOps = co_await sender.signHandleOps(wallet.entryPointAddress(), op);
  } catch (const chain::UnfundedDeviceKey&) {
    unfunded = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Emergency transfer error: %s\n", e.what());
    if (run == emergencyRun_) {
      set(Member::emergencyError, friendlyErrorMessage(e));
      set(Member::emergencyBusy, false);
    }
    co_return;
  }
  if (unfunded) {
    // Spent meanwhile: back to the funding step.
    try {
      if (run == emergencyRun_) co_await previewDeviceGas(run);
    } catch (const std::exception& e) {
      if (run == emergencyRun_) set(Member::emergencyError, friendlyErrorMessage(e));
    }
    if (run == emergencyRun_) set(Member::emergencyBusy, false);
    co_return;
  }
  // One record per asset moved, each tracking the one operation: its UserOperationEvent
  // settles them.
  std::vector<TransactionRecord> records;
  auto add = [&](const wallet::Uint256& units, const char* asset, unsigned decimals) {
    // An asset with nothing to move gets no record: moving everything from an account without USDG
    // writes only the ETH one.
    if (units == 0) return;
    records.push_back({.id = "",
                       .hash = std::nullopt,
                       .counterparty = recipient,
                       .amount = wallet::formatUnits(units, decimals),
                       .asset = asset,
                       .status = std::string(kPending),
                       .fromBlock = fromBlock,
                       .priceUsd = knownEthPrice()});
  };
  add(amounts.eth, "ETH", 18);
  add(amounts.usdg, "USDG", wallet::kUsdgDecimals);
  // Shared by all the records: one operation hash, sender and nonce, even when two assets move.
  const Tracking leaving{.hash = hash,
                         .what = TrackedOperation{.sender = op.sender,
                                                  .nonceKey = nonceKey(op.nonce),
                                                  .sequence = nonceSequence(op.nonce)}};
  for (auto& record : records) {
    record.timestamp = now();
    record.id = makeRecordId(record.timestamp);
    setTracking(record, leaving);
    recordNew(record);
  }
  // Held before the broadcast, so the nonce is already marked as taken by this hash while the
  // transaction is on its way.
  holdNonce(store_, op.sender, op.nonce, hash, now());
  Outcome outcome;
  try {
    co_await sender.broadcast(std::move(signedOps));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Emergency transfer error: %s\n", e.what());
    outcome = failedOutcome(e);
  }
  // Only a refused send frees the nonce. After any other failure the operation may still reach the
  // chain, and a second one with the same nonce would compete with it.
  if (outcome.sent == Sent::Refused) releaseNonce(store_, op.sender, op.nonce);
  // The flow is over either way: the key and the signed operation go.
  if (run == emergencyRun_) endEmergency();
  // The wallet address and epoch are those from the start of the confirmation, not whatever wallet
  // is open by now.
  for (auto& record : records)
    co_await finishTransfer(outcome, record, true, wallet.address(), epoch);
}

}  // namespace varkesto::state
