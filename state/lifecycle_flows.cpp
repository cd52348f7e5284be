// Start-up, the saved wallet, balances, creation and reset.
#include <cstdio>

#include "platform/http.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/constants.hpp"
#include "wallet/private_key.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {
namespace {

using std::chrono::milliseconds;

void logError(const char* prefix, const std::exception& e) {
  std::fprintf(stderr, "%s %s\n", prefix, e.what());
}

// A stored value that counts: present and not empty.
std::optional<std::string> storedValue(LocalStore& store, std::string_view key) {
  auto value = store.get(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The feeds' requests end harmlessly after the controller and may have no time limit of their
// own, so they are not counted among its flows.
platform::Task<void> unawaited(platform::Task<double> task) {
  co_await std::move(task);
}

}  // namespace

void WalletController::start() {
  feeds_.startPoll();
  feeds_.startClock();
  timers_.after(milliseconds(1500), [this] { set(Member::splashVisible, false); });
  setTransactions(readHistory(store_, text(Member::walletAddress)));
  launch(sendHealthRequest(), "health");
  launch(loadSavedWallet(), "loadSavedWallet");
  scheduleLiveRefresh();
}

WalletController::Task WalletController::sendHealthRequest() {
  try {
    co_await platform::fetch(wallet::service::health(settings_.walletServiceUrl));
  } catch (const std::exception&) {
    // Nobody waits for the answer, and its failure means nothing.
  }
}

WalletController::Task WalletController::loadSavedWallet() {
  auto epoch = walletEpoch_;
  try {
    std::optional<wallet::SecretText> shardA;
    if (host_.isHosted()) {
      nlohmann::json none = nlohmann::json::object();
      auto answer = co_await host_.invoke("load_shard_a", std::move(none));
      if (answer.is_string()) shardA.emplace(answer.get<std::string>());
      wipeTexts(answer);
    } else if (auto stored = store_.get(kShardAKey)) {
      shardA.emplace(std::move(*stored));
    }
    if (epoch != walletEpoch_) co_return;  // a wallet was made or recovered meanwhile
    auto address = storedValue(store_, kWalletAddressKey);
    auto apiKey = storedValue(store_, kApiKeyKey);
    auto shardB = storedValue(store_, kShardBAddressKey);
    auto shardC = storedValue(store_, kShardCAddressKey);
    if (!shardA || shardA->empty() || !address || !apiKey || !shardB || !shardC) {
      launch(finishPendingRecovery(), "finishPendingRecovery");
      co_return;
    }
    auto key = wallet::ShardKey::fromPrivateKey(shardA->reveal(), "device");
    wallet::RemoteCosigner cosigner(*shardB, *address, "", settings_.walletServiceUrl);
    setWallet(wallet::ThresholdWallet({.address = *address,
                                       .shardA = std::move(key),
                                       .shardB = std::move(cosigner),
                                       .shardCAddress = *shardC,
                                       .apiKey = *apiKey},
                                      settings_.walletServiceUrl),
              {});
    store_.remove(kShardCKeyKey);
    launch(refreshBalances(*address), "refreshBalances");
  } catch (const std::exception& e) {
    logError("Failed to load saved wallet:", e);
  }
}

WalletController::Task WalletController::refreshBalances(std::string address, bool withFeeds) {
  auto epoch = walletEpoch_;
  set(Member::syncing, true);
  try {
    auto wei = co_await reader_.getBalance(address);
    if (epoch == walletEpoch_) {
      set(Member::ethBalance, fixedText(readNumber(wallet::formatEther(wallet::BigInt(wei))), 4));
      publishTotal();
      auto units = co_await reader_.readBalanceOf(std::string(wallet::kUsdgAddress), address);
      if (epoch == walletEpoch_) {
        set(Member::usdgBalance,
            fixedText(readNumber(wallet::formatUnits(wallet::BigInt(units), 6)), 2));
        publishTotal();
        set(Member::lastSyncAt, now());
        // The feeds poll by themselves: the live refresh does not force them every block.
        if (withFeeds) {
          platform::spawn(unawaited(feeds_.refreshEthPrice(true)), "refreshEthPrice");
          platform::spawn(feeds_.refreshGasPrice(), "refreshGasPrice");
        }
      }
    }
  } catch (const std::exception& e) {
    logError("Balance fetch error (counterfactual wallet or network):", e);
  }
  set(Member::syncing, false);
}

WalletController::Task WalletController::createAccount() {
  set(Member::busy, true);
  Keeping keep(life_);
  // One set of keys for every attempt: a retry after a lost answer registers the same shards
  // again and gets the wallet already made, never a second one.
  auto shardA = wallet::ShardKey::create("device");
  auto shardC = wallet::ShardKey::create("recovery");
  std::string idempotencyKey(wallet::generatePrivateKey().reveal());
  std::exception_ptr failure;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      co_await createAttempt(shardA, shardC, idempotencyKey);
      failure = nullptr;
      break;
    } catch (...) {
      failure = std::current_exception();
    }
    if (attempt == 3 || !isNetworkFailure(errorText(failure))) break;
    co_await platform::sleep(milliseconds(2500));
  }
  if (failure) showToast("error", "Account Creation Failed", friendlyErrorMessage(failure));
  set(Member::busy, false);
}

WalletController::Task WalletController::createAttempt(wallet::ShardKey shardA,
                                                       wallet::ShardKey shardC,
                                                       std::string idempotencyKey) {
  // Arguments of a co_await call are named locals: g++ 12 frees braced temporaries there twice.
  wallet::CreateOptions options;
  options.existingShardA = std::move(shardA);
  options.existingShardC = std::move(shardC);
  options.idempotencyKey = std::move(idempotencyKey);
  auto created =
      co_await wallet::ThresholdWallet::create(std::move(options), settings_.walletServiceUrl);
  const auto& wallet = created.wallet;
  // Shard A is kept, and its keeping awaited, before any other value: a start-up never finds a
  // complete wallet whose device key is missing.
  if (host_.isHosted()) {
    nlohmann::json args{{"key", std::string(wallet.shardA().privateKey().reveal())}};
    co_await host_.invoke("save_shard_a", args);
    wipeTexts(args);
  } else {
    store_.set(kShardAKey, wallet.shardA().privateKey().reveal());
  }
  store_.set(kWalletAddressKey, wallet.address());
  store_.set(kApiKeyKey, wallet.apiKey());
  store_.set(kShardBAddressKey, wallet.shardB().address());
  store_.set(kShardCAddressKey, created.shardC.address());
  std::string address = wallet.address();
  setWallet(wallet, created.shardC.privateKey());
  try {
    store_.remove(kLegacyTransactionsKey);
    store_.set(historyKey(address), "[]");
  } catch (const std::exception&) {
    // The history is kept best-effort.
  }
  setTransactions({});
  set(Member::backupOpen, true);
  launch(refreshBalances(address), "refreshBalances");
  showToast("success", "Account Initialized", "Your 2-of-3 threshold account is ready.");
}

WalletController::Task WalletController::resetWallet() {
  if (!co_await host_.confirm(std::string(kResetQuestion))) co_return;
  try {
    if (host_.isHosted()) {
      nlohmann::json none = nlohmann::json::object();
      co_await host_.invoke("delete_shard_a", std::move(none));
    }
    store_.clear();
  } catch (const std::exception& e) {
    logError("Failed to reset wallet:", e);
    co_return;
  }
  clearWallet();
  set(Member::totpEnrolled, false);
  set(Member::totpSecret, nullptr);
  set(Member::totpQr, nullptr);
  set(Member::pairingCode, "");
  set(Member::totpRepairing, false);
  set(Member::usdgBalance, "0.00");
  set(Member::ethBalance, "0.0000");
  publishTotal();
  setTransactions({});
  addressBook_ = {};
  publishAddressBook();
  set(Member::hideAmounts, false);
  set(Member::backupOpen, false);
  set(Member::sendOpen, false);
  set(Member::receiveOpen, false);
  showToast("info", "Wallet Reset", "Local wallet state cleared. You can now create a new wallet.");
}

}  // namespace varkesto::state
