// Two-factor enrolment and the recovery of a wallet with Shard C and a TOTP code.
#include <algorithm>
#include <cstdio>

#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "platform/qr_png.hpp"
#include "state/chain_wait.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/history_rebuild.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_prepare.hpp"
#include "state/operation_sign.hpp"
#include "state/operation_submit.hpp"
#include "state/policy.hpp"
#include "state/saved_wallet.hpp"
#include "state/state_error.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/credential_request.hpp"
#include "wallet/hex.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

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
  bool codeSent = false, onChain = false, recovered = false;
  try {
    // The new device key is sealed under the data key this password wraps.
    co_await keepPassword();
    std::string a = wallet::lowerCase(trimText(address));
    wallet::SecretText k(trimText(key));
    std::string c = trimText(code);
    auto shardC = wallet::ShardKey::fromPrivateKey(k.reveal(), "recovery");
    // A key that is not the account's Shard C is refused before the code goes to the service,
    // which would spend it on a signature the EntryPoint refuses.
    if (wallet::lowerCase(co_await reader_.readShardC(a)) != wallet::lowerCase(shardC.address()))
      throw RecoveryNotFinished(std::string(kShardCNotOwnerText));

    // The new device key is kept before the service is asked; a retry reuses it. A key goes
    // only once no rotation to it can still execute.
    std::optional<PendingRecovery> pending = co_await loadPendingRecovery();
    if (pending && (pending->walletAddress != a || pending->submitted) &&
        !co_await isShardA(pending->walletAddress, pending->key) &&
        co_await rotationEnded(*pending)) {
      co_await dropPendingRecovery();
      pending.reset();
    }
    if (pending && pending->walletAddress != a)
      throw RecoveryNotFinished("A recovery of " + pending->walletAddress +
                                " is still pending on this device; run that recovery again "
                                "first.");
    if (!pending) {
      auto device = wallet::ShardKey::create("device");
      pending = PendingRecovery{.walletAddress = a,
                                .shardCAddress = shardC.address(),
                                .submitted = false,
                                .nonces = {},
                                .key = device.privateKey()};
      co_await keepPendingRecovery(*pending);
    }
    if (!co_await isShardA(a, pending->key))
      co_await rotateToPendingKey(*pending, shardC, c, codeSent);
    onChain = true;  // from here on a run again needs no new code
    co_await completeRecovery(*pending, k);
    recovered = true;
  } catch (const RecoveryNotFinished& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
    showToast("error", "Recovery Failed", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
    showToast("error", "Recovery Failed",
              isSignatureRefusal(e) ? std::string(kShardCNotOwnerText) : friendlyErrorMessage(e));
  }
  // A code that went to the service is spent (or refused): unless the rotation is on chain, the
  // next attempt needs a new one, and Shard C leaves the page with it.
  if (recovered || (codeSent && !onChain)) {
    set(Member::recoverKey, "");
    set(Member::recoverCode, "");
  }
  forgetTypedPassword();
  set(Member::recovering, false);
}

namespace {

// The service answered and said no: it did not co-sign, so no complete signature exists. Any
// other failure (no answer, an error page, an answer that cannot be read) may hide a signature.
bool serviceRefusedToSign(const std::exception& error) {
  auto* refusal = dynamic_cast<const wallet::ServiceError*>(&error);
  return refusal && refusal->status() >= 400 && refusal->status() < 500;
}

bool isAnsweredRefusal(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const wallet::ServiceError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

platform::Task<void> WalletController::rotateToPendingKey(PendingRecovery& pending,
                                                          wallet::ShardKey shardC, std::string code,
                                                          bool& codeSent) {
  const std::string a = pending.walletAddress;
  auto device = wallet::ShardKey::fromPrivateKey(pending.key.reveal(), "device");
  // The rotation goes through the steps of a signed operation: Shard C and Shard B sign it.
  const OperationContext context = operationContext();
  OperationDraft draft{.sender = a,
                       .callData = wallet::encodeRotateShardACallData(device.address()),
                       .entryPoint = std::string(wallet::kEntryPointV06),
                       .chainId = wallet::kChainId};
  PreparedOperation prepared = co_await prepareOperation(context, std::move(draft));
  const wallet::Uint256 nonce = prepared.op.nonce;

  // From the co-signing request on, a lost answer may hide a rotation the chain will carry
  // out: the nonce is kept with the key first (a failed write stops here, before anything
  // leaves), and only the chain ends the key then.
  const bool wasSubmitted = pending.submitted;
  pending.submitted = true;
  if (std::find(pending.nonces.begin(), pending.nonces.end(), nonce) == pending.nonces.end())
    pending.nonces.push_back(nonce);
  store_.set(kPendingRecoveryKey, pendingRecoveryText(pending));

  // This rotation cannot execute (no signature of it exists, or it can never validate): only
  // the rotations before it keep the key.
  auto forget = [&] {
    pending.nonces.erase(std::find(pending.nonces.begin(), pending.nonces.end(), nonce));
    pending.submitted = wasSubmitted;
    storePendingRecovery(pending);
  };
  const std::string signer = shardC.address();
  std::exception_ptr failure;
  bool cosigned = false, refused = false;
  codeSent = true;
  try {
    prepared.op.signature = co_await signOperation(
        recoveryAndService(std::move(shardC), a, std::move(code), settings_.walletServiceUrl),
        prepared.hash);
    cosigned = true;
  } catch (const std::exception& e) {
    failure = std::current_exception();
    if (serviceRefusedToSign(e)) {
      refused = true;
      forget();
    }
  }
  if (cosigned) {
    Keep keep = [&](const Tracking& leaving) {
      holdNonce(store_, a, prepared.op.nonce, leaving.hash, now());
    };
    Outcome outcome = co_await submitToBundler(context, prepared, settings_.walletServiceUrl, keep);
    failure = outcome.error;
    // Only an answered refusal; an answer that cannot be read says nothing of what was done.
    refused = outcome.sent == Sent::Refused && isAnsweredRefusal(outcome.error);
    // A refused rotation gives its nonce back: the next attempt signs the same nonce, so at most
    // one of them can ever execute.
    if (refused) releaseNonce(store_, a, prepared.op.nonce);
  }

  bool rotated = false;
  ChainLook look = [&]() -> platform::Task<bool> {
    rotated = co_await isShardA(a, pending.key);
    co_return rotated || !cosigned || refused;  // one look when nothing was sent
  };
  co_await lookUntil(clock_, policy::kInclusionWait, std::move(look));
  if (rotated) co_return;
  if (cosigned && refused) {
    // The bundler's refusal is believed for what the user is told; the key goes only when the
    // chain shows the rotation can never execute: its signature is not by the account's Shard C.
    try {
      std::string onChain = co_await reader_.readShardC(a);
      if (wallet::lowerCase(onChain) != wallet::lowerCase(signer)) forget();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Recovery failed: Shard C check: %s\n", e.what());
    }
  }
  if (co_await rotationEnded(pending)) co_await dropPendingRecovery();
  if (failure && (refused || !cosigned)) std::rethrow_exception(failure);
  throw RecoveryNotFinished(std::string(kRecoveryNotConfirmedText));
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
  auto device = wallet::ShardKey::fromPrivateKey(pending.key.reveal(), "device");
  if (apiKey.empty()) {
    // The lookup gives the credential only once, and that answer may have been lost: the chain
    // has this key as Shard A now, which is what the service asks a reissue to prove.
    try {
      apiKey =
          (co_await wallet::service::reissueApiKey(settings_.walletServiceUrl, a, device, false))
              .reveal();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Recovery failed: credential request: %s\n", e.what());
    }
  }
  if (apiKey.empty()) throw RecoveryNotFinished(std::string(kCredentialMissingText));
  // A failed write here is not silent: it ends in "Recovery Failed". A recovery needs the 2FA,
  // so its flag is kept with the wallet.
  // The key it replaces may still be an owner of another wallet: it is kept apart first.
  noteArchivedWallet();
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
  // Owed until it completes: a run cut short or failed goes on at the next start or refresh.
  oweHistoryRebuild(store_, a);
  launch(continueHistoryRebuild(a), "rebuildHistory");
  set(Member::recoverOpen, false);
  showToast("success", "Wallet Recovered", "Account recovered and authorized on this device.");
}

WalletController::Task WalletController::replaceServiceCredential() {
  if (!wallet_ || flag(Member::replacingCredential)) co_return;
  const std::uint64_t epoch = walletEpoch_;
  if (!co_await host_.confirm(std::string(kReplaceCredentialQuestion))) co_return;
  if (!wallet_ || epoch != walletEpoch_ || flag(Member::replacingCredential)) co_return;
  auto wallet = *wallet_;
  set(Member::replacingCredential, true);
  Keeping keep(life_);  // an answered new key is stored before the end: the old one is revoked
  wallet::SecretText fresh;
  try {
    fresh = co_await wallet::service::reissueApiKey(settings_.walletServiceUrl, wallet.address(),
                                                    wallet.shardA(), true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Credential replacement failed: %s\n", e.what());
    // Only a refusal the service answered leaves the old key certainly in force.
    if (auto* refusal = dynamic_cast<const wallet::ServiceError*>(&e))
      showToast("error", "Credential Not Replaced",
                "The wallet service refused the request (HTTP " +
                    std::to_string(refusal->status()) + "). The current credential is kept.");
    else
      showToast("error", "Credential Not Replaced", std::string(kCredentialMayBeRevokedText));
    set(Member::replacingCredential, false);
    co_return;
  }
  if (epoch == walletEpoch_ && wallet_) {
    wallet_.emplace(wallet::WalletRecord{.address = wallet.address(),
                                         .shardA = wallet.shardA(),
                                         .shardB = wallet.shardB(),
                                         .shardCAddress = wallet.shardCAddress(),
                                         .apiKey = std::string(fresh.reveal()),
                                         .chainId = wallet.chainId(),
                                         .apiUrl = wallet.apiUrl(),
                                         .entryPointAddress = wallet.entryPointAddress()},
                    settings_.walletServiceUrl);
  }
  try {
    // Sealed with the others where the wallet has a password; a wallet of an earlier version
    // keeps it as it was until its password is chosen.
    const wallet::DataKey* dataKey = lock_.unlocked() ? &lock_.key() : nullptr;
    auto saved = readSavedWallet(store_, dataKey);
    if (!saved || wallet::lowerCase(saved->address) != wallet::lowerCase(wallet.address()))
      throw StateError("Failed to write local store: the saved wallet is not this wallet");
    saved->apiKey = std::string(fresh.reveal());
    saveWallet(store_, *saved, dataKey);
    showToast("success", "Credential Replaced",
              "The wallet service issued a new credential; the old one no longer works.");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Credential replacement failed: %s\n", e.what());
    showToast("error", "Credential Not Stored",
              "The new credential works until the app closes, but it could not be stored: " +
                  friendlyErrorMessage(e));
  }
  set(Member::replacingCredential, false);
}

}  // namespace varkesto::state
