// Two-factor enrolment and the recovery of a wallet with Shard C and a TOTP code.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/http.hpp"
#include "platform/qr_png.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/service_contract.hpp"

namespace varkesto::state {
namespace {

std::string lowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool isSixDigits(const std::string& s) {
  return s.size() == 6 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string nonEmptyText(const Json& answer, const char* member, std::string fallback) {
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
  set("totpSecret", secret != answer.end() && secret->is_string() ? *secret : Json(nullptr));
  try {
    auto uri = answer.find("uri");
    if (uri == answer.end() || !uri->is_string()) throw std::runtime_error("no otpauth URI");
    set("totpQr", platform::pngDataUrl(platform::qrPng(uri->get<std::string>())));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to generate QR code: %s\n", e.what());
  }
  showToast("info", "Pairing Ready", "Scan the QR code with your authenticator app.");
}

WalletController::Task WalletController::confirmTotpPairing() {
  std::string code = text("pairingCode");
  if (!wallet_ || code.size() != 6) co_return;
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  set("confirmingTotp", true);
  try {
    auto ok = co_await wallet.confirmTotpRecovery(code);
    if (epoch == walletEpoch_ && ok == true) {
      set("totpEnrolled", true);
      set("totpRepairing", false);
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
  set("confirmingTotp", false);
}

WalletController::Task WalletController::recoverAccount() {
  std::string address = text("recoverAddress"), key = text("recoverKey"),
              code = text("recoverCode");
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

  set("recovering", true);
  try {
    std::string a = lowerCase(trimText(address));
    wallet::SecretText k(trimText(key));
    std::string c = trimText(code);
    auto device = wallet::ShardKey::create("device");
    auto shardC = wallet::ShardKey::fromPrivateKey(k.reveal(), "recovery");
    auto nonce = co_await accountNonce(a, std::string(wallet::kEntryPointV06));
    wallet::RecoverOptions options{.walletAddress = a,
                                   .shardC = shardC,
                                   .totpCode = c,
                                   .newShardAAddress = device.address(),
                                   .apiUrl = settings_.walletServiceUrl,
                                   .nonce = nonce};
    co_await wallet::ThresholdWallet::recoverWallet(std::move(options), settings_.walletServiceUrl);
    if (host_.isHosted()) {
      nlohmann::json args{{"key", std::string(device.privateKey().reveal())}};
      co_await host_.invoke("save_shard_a", args);
      wipeTexts(args);
    } else {
      store_.set(kShardAKey, device.privateKey().reveal());
    }
    store_.set(kWalletAddressKey, a);
    store_.set(kShardCAddressKey, shardC.address());
    store_.set(kTotpEnrolledKey, "true");

    std::string shardB(wallet::kZeroAddress), apiKey;
    bool lookedUp = false;
    try {
      auto answer =
          co_await platform::fetch(wallet::service::lookup(settings_.walletServiceUrl, a));
      if (answer.status / 100 == 2) {
        auto body = Json::parse(answer.body);
        if (body.is_object()) {
          shardB = nonEmptyText(body, "shardBAddress", shardB);
          apiKey = nonEmptyText(body, "apiKey", "");
        }
        lookedUp = true;
      }
    } catch (const std::exception&) {
      // Without the lookup the wallet works for this run only; the next start finds it
      // incomplete.
    }
    // A failed write here is not silent: it ends in "Recovery Failed".
    if (lookedUp) {
      store_.set(kShardBAddressKey, shardB);
      store_.set(kApiKeyKey, apiKey);
    }
    wallet::RemoteCosigner cosigner(shardB, a, "", settings_.walletServiceUrl);
    setWallet(wallet::ThresholdWallet({.address = a,
                                       .shardA = std::move(device),
                                       .shardB = std::move(cosigner),
                                       .shardCAddress = shardC.address(),
                                       .apiKey = apiKey},
                                      settings_.walletServiceUrl),
              k);
    set("totpEnrolled", true);
    launch(refreshBalances(a), "refreshBalances");
    set("recoverOpen", false);
    showToast("success", "Wallet Recovered", "Account recovered and authorized on this device.");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
    showToast(
        "error", "Recovery Failed",
        isSignatureRefusal(e.what()) ? std::string(kShardCNotOwnerText) : friendlyErrorMessage(e));
  }
  set("recovering", false);
}

}  // namespace varkesto::state
