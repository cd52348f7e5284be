// Replace Shard C: a new recovery key, shown once in the backup dialog, and rotateShardC signed
// by Shard A and Shard B once the user confirmed it saved. The new key is never kept here: it
// goes out only after its backup is confirmed, so a closed window leaves the old key in force.
#include <cstdio>

#include "chain/inclusion.hpp"
#include "state/chain_wait.hpp"
#include "state/error_text.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_prepare.hpp"
#include "state/operation_sign.hpp"
#include "state/operation_submit.hpp"
#include "state/policy.hpp"
#include "state/saved_wallet.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/abi.hpp"

namespace varkesto::state {

// Only makes the key and opens the dialog; nothing is signed here. Ignored while a rotation runs,
// because that rotation clears newShardC_ and shardCKey_ when it ends.
void WalletController::on(const actions::ReplaceShardC&) {
  if (!wallet_ || flag(Member::replacingShardC)) return;
  newShardC_ = wallet::ShardKey::create("recovery");
  shardCKey_ = wallet::SecretText(std::string(newShardC_->privateKey().reveal()));
  // A confirmation given for an earlier key must not count for this one.
  backupSeen_ = false;
  set(Member::backupKeyVisible, false);
  set(Member::backupAsking, false);
  publishShardCKey();
  set(Member::backupReplacing, true);
  set(Member::backupOpen, true);
}

// Needs wallet_ and newShardC_ to be set, since both are dereferenced at once. Errors end in a
// toast, not in the caller.
WalletController::Task WalletController::rotateShardC() {
  set(Member::replacingShardC, true);
  Keeping keeping(life_);
  // The wallet, its epoch and the new address are copied before the first co_await, because the
  // members may change while this coroutine is suspended.
  const auto wallet = *wallet_;
  const auto epoch = walletEpoch_;
  const std::string newAddress = newShardC_->address();
  std::string failure;
  bool rotated = false;
  try {
    const OperationContext context = operationContext();
    std::vector<wallet::AbiValue> args{newAddress};
    OperationDraft draft{.sender = wallet.address(),
                         .callData = wallet::encodeFunctionCall(wallet::abi::rotateShardC, args),
                         .entryPoint = wallet.entryPointAddress(),
                         .chainId = wallet.chainId(),
                         .findFrom = true};
    PreparedOperation prepared = co_await prepareOperation(context, std::move(draft));
    prepared.op.signature = co_await signOperation(deviceAndService(wallet), prepared.hash);
    // Captures by reference, which holds because prepared lives in this coroutine's frame until
    // the submission has been awaited.
    Keep keep = [&](const Tracking& leaving) {
      holdNonce(store_, wallet.address(), prepared.op.nonce, leaving.hash, now());
    };
    Outcome outcome = co_await submitToBundler(context, prepared, wallet.apiUrl(), keep);
    // Only a refusal frees the nonce. After any other outcome the operation may still be included,
    // so the nonce stays held and the chain is asked.
    if (outcome.sent == Sent::Refused) {
      releaseNonce(store_, wallet.address(), prepared.op.nonce);
      failure = friendlyErrorMessage(outcome.refusal);
    }
    // Only the chain says whether the account took the new key.
    ChainLook look = [&]() -> platform::Task<bool> {
      // Ends the wait when the controller is closing; rotated stays false.
      if (closing_) co_return true;
      auto inclusion = co_await chain::findUserOperation(
          transport_, prepared.entryPoint, prepared.hash, prepared.fromBlock.value_or("0x0"));
      // No inclusion yet leaves both failure and rotated unset, so the look is repeated; a failed
      // inclusion sets failure and a successful one sets rotated, and either ends the wait.
      if (inclusion && !inclusion->success)
        failure = "The chain did not take the new key: " + inclusion->reason;
      rotated = inclusion && inclusion->success;
      co_return !failure.empty() || rotated;
    };
    if (failure.empty()) co_await lookUntil(clock_, policy::kInclusionWait, std::move(look));
    // Inclusion alone is not taken as proof: the account itself must name the new address,
    // compared as exact text.
    if (rotated) rotated = co_await reader_.readShardC(wallet.address()) == newAddress;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Shard C replacement error: %s\n", e.what());
    failure = friendlyErrorMessage(e);
  }
  // A changed epoch means the wallet in place is no longer the one this rotation began with, so
  // its store, key and toasts are left alone.
  if (epoch == walletEpoch_) {
    if (rotated) {
      try {
        const wallet::DataKey* dataKey = lock_.unlocked() ? &lock_.key() : nullptr;
        // The chain has already switched keys here, so a store that cannot be read or written is
        // only logged and the success is still shown.
        if (auto saved = readSavedWallet(store_, dataKey)) {
          saved->shardCAddress = newAddress;
          saveWallet(store_, *saved, dataKey);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to keep the new Shard C address: %s\n", e.what());
      }
      set(Member::shardCAddress, newAddress);
      markBackupSaved();
      set(Member::exitKitOutdated, true);
      showToast("success", "Shard C Replaced",
                "The new recovery key is in force; the old one is no longer an owner. Save a new "
                "exit kit: the old one names the old key.");
    } else {
      // An empty failure means the wait ran out or the account did not name the new key, which is
      // reported as not confirmed rather than as refused.
      showToast("error", "Shard C Not Replaced",
                failure.empty() ? "The chain has not confirmed the new key yet; the old key "
                                  "stays in force until it does."
                                : failure + " The old key stays in force.");
    }
    // Held only until the outcome: a new replacement makes a new key.
    newShardC_.reset();
    shardCKey_ = {};
    backupSeen_ = false;
    publishShardCKey();
  }
  set(Member::replacingShardC, false);
}

}  // namespace varkesto::state
