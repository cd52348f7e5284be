// Two-factor enrolment and the recovery of a wallet with Shard C and a TOTP code.
#include <algorithm>
#include <cstdio>

#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "platform/qr_png.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_prepare.hpp"
#include "state/operation_sign.hpp"
#include "state/operation_submit.hpp"
#include "state/policy.hpp"
#include "state/saved_wallet.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/service_contract.hpp"

namespace varkesto::state {
namespace {

bool isSixDigits(const std::string& s) {
  return s.size() == 6 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string nonEmptyText(const Json& answer, std::string_view member, std::string fallback) {
  auto it = answer.find(member);
  if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    return it->get<std::string>();
  return fallback;
}

}  // namespace

WalletController::Task WalletController::startTotpPairing() {
  if (!wallet_) co_return;
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  Json answer;
  try {
    answer = co_await wallet.setupTotpRecovery();
  } catch (const std::exception& e) {
    if (epoch == walletEpoch_) showToast("error", "Pairing Setup Failed", friendlyErrorMessage(e));
    co_return;
  }
  if (epoch != walletEpoch_) co_return;  // the wallet it was for is gone
  auto secret = answer.find("secret");
  set(Member::totpSecret, secret != answer.end() && secret->is_string() ? *secret : Json(nullptr));
  try {
    auto uri = answer.find("uri");
    if (uri == answer.end() || !uri->is_string()) throw std::runtime_error("no otpauth URI");
    set(Member::totpQr, platform::pngDataUrl(platform::qrPng(uri->get<std::string>())));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to generate QR code: %s\n", e.what());
  }
  showToast("info", "Pairing Ready", "Scan the QR code with your authenticator app.");
}

WalletController::Task WalletController::confirmTotpPairing() {
  std::string code = text(Member::pairingCode);
  if (!wallet_ || code.size() != 6) co_return;
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  set(Member::confirmingTotp, true);
  try {
    auto ok = co_await wallet.confirmTotpRecovery(code);
    if (epoch == walletEpoch_ && ok == true) {
      set(Member::totpEnrolled, true);
      set(Member::totpRepairing, false);
      try {
        store_.set(kTotpEnrolledKey, "true");
      } catch (const std::exception&) {
        // Enrolled for this run; the flag is kept best-effort.
      }
      showToast("success", "2FA Enabled", "Emergency recovery with TOTP is now active.");
    }
  } catch (const std::exception&) {
    if (epoch == walletEpoch_)
      showToast("error", "Invalid Code", "Please check your 6-digit code and try again.");
  }
  set(Member::confirmingTotp, false);
}

WalletController::Task WalletController::recoverAccount() {
  std::string address = text(Member::recoverAddress), key = text(Member::recoverKey),
              code = text(Member::recoverCode);
  if (address.empty() || key.empty() || code.empty())
    co_return showToast("error", "Missing Details",
                        "Please provide wallet address, Shard C key, and 6-digit TOTP code.");
  if (!wallet::isAddress(trimText(address)))
    co_return showToast("error", "Invalid Address",
                        "Wallet address must be a valid 0x-prefixed address.");
  if (trimText(key).rfind("0x", 0) != 0)
    co_return showToast("error", "Invalid Key",
                        "Shard C key must be a valid 0x-prefixed hex string.");
  if (!isSixDigits(trimText(code)))
    co_return showToast("error", "Invalid Code",
                        "Please enter a valid 6-digit authenticator code.");

  if (auto problem = passwordProblem()) co_return showToast("error", "Invalid Password", *problem);

  set(Member::recovering, true);
  Keeping keep(life_);
  try {
    // The new device key is sealed under the data key this password wraps.
    co_await keepPassword();
    std::string a = wallet::lowerCase(trimText(address));
    wallet::SecretText k(trimText(key));
    std::string c = trimText(code);
    auto shardC = wallet::ShardKey::fromPrivateKey(k.reveal(), "recovery");

    // The new device key is kept before the service is asked; a retry reuses it.
    std::optional<PendingRecovery> pending = co_await loadPendingRecovery();
    if (pending && pending->walletAddress != a) {
      if (pending->submitted || co_await isShardA(pending->walletAddress, pending->key))
        throw RecoveryNotFinished("A recovery of " + pending->walletAddress +
                                  " is still pending on this device; run that recovery again "
                                  "first.");
      co_await dropPendingRecovery();
      pending.reset();
    }
    if (!pending) {
      auto device = wallet::ShardKey::create("device");
      pending = PendingRecovery{.walletAddress = a,
                                .shardCAddress = shardC.address(),
                                .submitted = false,
                                .key = device.privateKey()};
      co_await keepPendingRecovery(*pending);
    }
    auto device = wallet::ShardKey::fromPrivateKey(pending->key.reveal(), "device");

    if (!co_await isShardA(a, pending->key)) {
      // The rotation goes through the steps of a signed operation: Shard C and Shard B sign it,
      // and the pending key is marked as sent before the submission leaves.
      const OperationContext context = operationContext();
      OperationDraft draft{.sender = a,
                           .callData = wallet::encodeRotateShardACallData(device.address()),
                           .entryPoint = std::string(wallet::kEntryPointV06),
                           .chainId = wallet::kChainId};
      PreparedOperation prepared = co_await prepareOperation(context, std::move(draft));
      const bool wasSubmitted = pending->submitted;
      std::exception_ptr failure;
      bool mayBeSent = false;
      try {
        prepared.op.signature = co_await signOperation(
            recoveryAndService(shardC, a, c, settings_.walletServiceUrl), prepared.hash);
        // From the submission on, a lost answer may hide an accepted rotation: only the chain
        // decides about this key then.
        Keep keep = [&](const Tracking& leaving) {
          holdNonce(store_, a, prepared.op.nonce, leaving.hash, now());
          if (!pending->submitted) {
            pending->submitted = true;
            storePendingRecovery(*pending);
          }
        };
        Outcome outcome =
            co_await submitToBundler(context, prepared, settings_.walletServiceUrl, keep);
        failure = outcome.error;
        mayBeSent = outcome.sent != Sent::Refused;
        if (!mayBeSent) {
          // Refused: nothing went out.
          releaseNonce(store_, a, prepared.op.nonce);
          if (!wasSubmitted) {
            pending->submitted = false;
            storePendingRecovery(*pending);
          }
        }
      } catch (const std::exception&) {
        // Only the submission can put the rotation on chain; a lost co-signing answer cannot.
        failure = std::current_exception();
      }
      bool rotated = false;
      for (int look = 0; look <= 10 && !rotated; ++look) {
        if (look > 0) co_await clock_.sleep(policy::kInclusionPoll);
        rotated = co_await isShardA(a, pending->key);
        if (failure && !pending->submitted) break;  // refused: nothing went out
      }
      if (!rotated) {
        if (!pending->submitted) co_await dropPendingRecovery();
        if (failure && !mayBeSent) std::rethrow_exception(failure);
        throw RecoveryNotFinished(
            "The recovery was sent; the chain has not confirmed it yet. It finishes at the next "
            "start, or run the recovery again.");
      }
    }
    co_await completeRecovery(*pending, k);
  } catch (const RecoveryNotFinished& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
    showToast("error", "Recovery Failed", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
    showToast("error", "Recovery Failed",
              isSignatureRefusal(e) ? std::string(kShardCNotOwnerText) : friendlyErrorMessage(e));
  }
  forgetTypedPassword();
  set(Member::recovering, false);
}

WalletController::Task WalletController::completeRecovery(PendingRecovery pending,
                                                          wallet::SecretText shardCKey) {
  const std::string& a = pending.walletAddress;
  // Nothing is stored until the lookup has given the credential: a wallet without it cannot
  // send and would be gone after a restart.
  std::string shardB(wallet::kZeroAddress), apiKey;
  try {
    auto answer = co_await platform::fetch(wallet::service::lookup(settings_.walletServiceUrl, a));
    if (answer.status / 100 == 2) {
      auto body = platform::tryReadJson(answer.body).value_or(Json());
      if (body.is_object()) {
        shardB = nonEmptyText(body, wallet::service::kLookupShardB, shardB);
        apiKey = nonEmptyText(body, wallet::service::kLookupApiKey, "");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: wallet lookup: %s\n", e.what());
  }
  if (apiKey.empty())
    throw RecoveryNotFinished(
        "The wallet lookup failed, so this device cannot sign yet. Run the recovery again to "
        "finish it.");
  auto device = wallet::ShardKey::fromPrivateKey(pending.key.reveal(), "device");
  // A failed write here is not silent: it ends in "Recovery Failed". A recovery needs the 2FA,
  // so its flag is kept with the wallet.
  // The key it replaces may still be an owner of another wallet: it is kept apart first.
  co_await keys_.archiveCurrent();
  co_await keys_.save(KeySlot::current, pending.key);
  store_.set(kTotpEnrolledKey, "true");
  saveWallet(store_,
             {.address = a,
              .shardBAddress = shardB,
              .shardCAddress = pending.shardCAddress,
              .apiKey = apiKey},
             &lock_.key());
  co_await dropPendingRecovery();
  wallet::RemoteCosigner cosigner(shardB, a, "", settings_.walletServiceUrl);
  setWallet(wallet::ThresholdWallet({.address = a,
                                     .shardA = std::move(device),
                                     .shardB = std::move(cosigner),
                                     .shardCAddress = pending.shardCAddress,
                                     .apiKey = apiKey},
                                    settings_.walletServiceUrl),
            std::move(shardCKey));
  set(Member::totpEnrolled, true);
  launch(refreshBalances(a), "refreshBalances");
  set(Member::recoverOpen, false);
  showToast("success", "Wallet Recovered", "Account recovered and authorized on this device.");
}

}  // namespace varkesto::state
