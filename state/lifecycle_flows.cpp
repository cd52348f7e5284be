// Start-up, the saved wallet, balances, creation and reset.
#include <cstdio>

#include "chain/chain_error.hpp"
#include "platform/http.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/history_list.hpp"
#include "state/lock_migration.hpp"
#include "state/saved_wallet.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/abi.hpp"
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

// The feeds' requests end harmlessly after the controller and may have no time limit of their
// own, so they are not counted among its flows.
platform::Task<void> unawaited(platform::Task<double> task) {
  co_await std::move(task);
}

}  // namespace

void WalletController::start() {
  started_ = true;
  feeds_.startPoll();
  if (windowShown_) feeds_.startClock();
  timers_.after(milliseconds(1500), [this] { set(Member::splashVisible, false); });
  setTransactions(recordList(readHistory(store_, text(Member::walletAddress))));
  launch(sendHealthRequest(), "health");
  launch(loadSavedWallet(), "loadSavedWallet");
  launch(readKeyring(), "readKeyring");
  scheduleLiveRefresh();
}

// Shard B is "online" only once the service's health check has answered.
WalletController::Task WalletController::sendHealthRequest() {
  bool online = false;
  try {
    auto answer = co_await platform::fetch(wallet::service::health(settings_.walletServiceUrl));
    online = answer.status / 100 == 2;
  } catch (const std::exception&) {
  }
  set(Member::shardBStatus, online ? "online" : "unreachable");
}

WalletController::Task WalletController::loadSavedWallet() {
  auto epoch = walletEpoch_;
  set(Member::savedWalletError, nullptr);
  try {
    // All the store holds is read before anything of it is shown, or none of it is.
    auto stored = readStoredState(store_);
    // A wallet with a password starts locked: nothing is opened until the unlock.
    bool sealed = (co_await keys_.loadWrappedKey()).has_value();
    if (sealed && !lock_.unlocked()) {
      if (epoch != walletEpoch_ || wallet_) co_return;
      applyStoredState(std::move(stored));
      set(Member::locked, true);
      // The address is kept in the clear: its records are followed before the unlock.
      try {
        if (auto address = readSavedAddress(store_)) {
          auto records = recordList(readHistory(store_, *address));
          followLocked(std::move(*address), std::string(wallet::kEntryPointV06),
                       std::move(records));
        }
      } catch (const std::exception& e) {
        // Followed from the unlock instead.
        logError("Failed to read the saved address:", e);
      }
      co_await unlockFromKeyring();
      co_return;
    }
    auto shardA = co_await keys_.load(KeySlot::current);
    if (epoch != walletEpoch_) co_return;  // a wallet was made or recovered meanwhile
    auto saved = readSavedWallet(store_, lock_.unlocked() ? &lock_.key() : nullptr);
    if (shardA && saved) stored.history = readStoredHistory(store_, saved->address);
    applyStoredState({.addressBook = std::move(stored.addressBook),
                      .totpEnrolled = stored.totpEnrolled,
                      .hideAmounts = stored.hideAmounts});
    if (!shardA || !saved) {
      // A device key without its wallet: onboarding would offer to make a new key, and
      // creation is refused over it, so say what is there and what to do.
      if (shardA) set(Member::savedWalletError, std::string(kKeyWithoutWalletText));
      launch(finishPendingRecovery(), "finishPendingRecovery");
      co_return;
    }
    auto key = wallet::ShardKey::fromPrivateKey(shardA->reveal(), "device");
    wallet::RemoteCosigner cosigner(saved->shardBAddress, saved->address, "",
                                    settings_.walletServiceUrl);
    setWallet(wallet::ThresholdWallet({.address = saved->address,
                                       .shardA = std::move(key),
                                       .shardB = std::move(cosigner),
                                       .shardCAddress = saved->shardCAddress,
                                       .apiKey = saved->apiKey},
                                      settings_.walletServiceUrl),
              {}, std::move(stored.history));
    bool unsaved = false;
    try {
      unsaved = store_.get(kShardCSavedKey) == "no";
    } catch (const std::exception& e) {
      logError("Failed to read the backup state:", e);
    }
    if (unsaved) {
      set(Member::backupSaved, false);
      showToast("error", "Recovery Key Never Saved", std::string(kBackupNeverSavedText));
    }
    launch(refreshBalances(saved->address), "refreshBalances");
    // Clear keys of an earlier version: sealed once a password is chosen, or (a move killed
    // half-way) now that it is known.
    set(Member::passwordNeeded, !sealed);
    if (sealed) co_await sealClearSecrets(storedKeys_, store_, lock_.key());
  } catch (const std::exception& e) {
    logError("Failed to load saved wallet:", e);
    // The vault or the store failed: show why and what to do, never onboarding, whose creation
    // would stand in for a wallet that is only unreadable for now.
    if (epoch == walletEpoch_ && !wallet_) {
      std::string why = e.what();
      if (!why.empty() && why.back() != '.') why += '.';
      set(Member::savedWalletError,
          why + " " + std::string(kStoreFailedAdvice) + store_.file().parent_path().string() + ".");
    }
    co_return;
  }
  try {
    store_.remove(kShardCKeyKey);
  } catch (const std::exception& e) {
    // A store that reads but cannot write: the wallet works; the stale value goes next time.
    logError("Failed to load saved wallet:", e);
  }
}

WalletController::Task WalletController::refreshBalances(std::string address, bool asked,
                                                         bool withFeeds) {
  auto epoch = walletEpoch_;
  std::string shardA = wallet_ ? wallet_->shardA().address() : "";
  set(Member::syncing, true);
  try {
    auto wei = co_await reader_.getBalance(address);
    // ETH the account keeps at the EntryPoint pays its operations' gas: it counts as held.
    std::string entryPoint = wallet_ ? wallet_->entryPointAddress() : "";
    if (entryPoint.empty()) entryPoint = wallet::kEntryPointV06;
    auto deposit = co_await reader_.readBalanceOf(entryPoint, address);
    if (epoch == walletEpoch_) {
      auto ethText = [](const wallet::Uint256& v) {
        return fixedText(readNumber(wallet::formatEther(wallet::BigInt(v))), 4);
      };
      set(Member::ethBalance, ethText(wei));
      set(Member::ethDeposit, ethText(deposit));
      exactEthHeld_ = wallet::formatEther(wallet::BigInt(wei) + wallet::BigInt(deposit));
      set(Member::ethHeld, fixedText(readNumber(exactEthHeld_), 4));
      set(Member::chainReachable, true);
      publishTotal();
      auto units = co_await reader_.readBalanceOf(std::string(wallet::kUsdgAddress), address);
      if (epoch == walletEpoch_) {
        exactUsdg_ = wallet::formatUnits(wallet::BigInt(units), wallet::kUsdgDecimals);
        set(Member::usdgBalance, fixedText(readNumber(exactUsdg_), 2));
        publishTotal();
        set(Member::lastSyncAt, now());
        // The feeds poll by themselves: the live refresh does not force them every block.
        if (withFeeds) {
          platform::spawn(unawaited(feeds_.refreshEthPrice(true)), "refreshEthPrice");
          platform::spawn(feeds_.refreshGasPrice(), "refreshGasPrice");
        }
        if (!shardA.empty()) co_await checkShardAOwner(address, shardA);
      }
    }
  } catch (const std::exception& e) {
    logError("Balance fetch error (counterfactual wallet or network):", e);
    if (epoch == walletEpoch_) {
      auto* chain = dynamic_cast<const chain::ChainError*>(&e);
      bool unanswered = chain && (chain->kind() == chain::ChainError::Kind::NoAnswer ||
                                  chain->kind() == chain::ChainError::Kind::Http);
      if (unanswered) set(Member::chainReachable, false);
      if (asked)
        showToast("error", "Sync Failed",
                  unanswered ? std::string("The chain did not answer. Balances may be out of date.")
                  : chain && chain->kind() == chain::ChainError::Kind::Rpc
                      ? "The chain refused the balance read: " + nodeReason(e.what())
                      : friendlyErrorMessage(e));
    }
  }
  set(Member::syncing, false);
}

WalletController::Task WalletController::refuseCreationOverKey() {
  if (wallet_) throw StateError(std::string(kWalletLoadedText));
  // A named local: g++ 12 miscompiles this co_await in the condition (a bad free at the end).
  bool stored = co_await keys_.has(KeySlot::current);
  if (stored)
    throw StateError(std::string(kKeyStoredText) + store_.file().parent_path().string() +
                     std::string(kKeyStoredAdvice));
  // A store that cannot be written would lose the registered wallet after its key is kept:
  // find out before registering (a harmless write: no recovery key is stored while no wallet is).
  store_.remove(kShardCKeyKey);
}

// The device key's own ETH pays only the gas of the transactions it sends itself; it is shown
// apart from the wallet's, never counted in it.
platform::Task<void> WalletController::readDeviceBalance(std::string shardA) {
  auto epoch = walletEpoch_;
  try {
    const wallet::Uint256 wei = co_await reader_.getBalance(shardA);
    const wallet::Uint256 micro = wei / 1000000000000ULL;
    std::string fraction = (micro % 1000000).str();
    if (epoch == walletEpoch_)
      set(Member::deviceEthBalance,
          wei == 0
              ? std::string()
              : (micro / 1000000).str() + "." + std::string(6 - fraction.size(), '0') + fraction);
  } catch (const std::exception&) {
    // Unknown for now: the last value stays.
  }
}

// A recovery on another device replaces this computer's key among the account's owners.
WalletController::Task WalletController::checkShardAOwner(std::string account, std::string shardA) {
  auto epoch = walletEpoch_;
  try {
    // A named local: g++ 12 frees braced temporaries in a co_await call twice.
    std::vector<wallet::AbiValue> args{shardA};
    std::string data = wallet::encodeFunctionCall(wallet::abi::isOwner, args);
    auto owner = co_await reader_.readUint256(account, std::move(data));
    if (epoch == walletEpoch_) set(Member::shardAReplaced, owner == 0);
  } catch (const std::exception&) {
    // An account not yet deployed has no owners to ask; nothing is known.
  }
}

WalletController::Task WalletController::createAccount() {
  if (auto problem = passwordProblem())
    co_return showToast("error", "Account Creation Failed", *problem);
  set(Member::busy, true);
  Keeping keep(life_);
  // One set of keys for every attempt: a retry after a lost answer registers the same shards
  // again and gets the wallet already made, never a second one.
  auto shardA = wallet::ShardKey::create("device");
  auto shardC = wallet::ShardKey::create("recovery");
  std::string idempotencyKey(wallet::generatePrivateKey().reveal());
  std::exception_ptr failure;
  bool refused = false;
  try {
    co_await refuseCreationOverKey();
  } catch (...) {
    failure = std::current_exception();
    refused = true;
  }
  for (int attempt = 1; !refused && attempt <= 3; ++attempt) {
    try {
      co_await createAttempt(shardA, shardC, idempotencyKey);
      failure = nullptr;
      break;
    } catch (...) {
      failure = std::current_exception();
    }
    if (attempt == 3 || !isNetworkFailure(failure)) break;
    co_await clock_.sleep(milliseconds(2500));
  }
  if (failure) showToast("error", "Account Creation Failed", friendlyErrorMessage(failure));
  forgetTypedPassword();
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
  // complete wallet whose device key is missing. A key stored meanwhile (another copy of the
  // program) is never written over.
  co_await refuseCreationOverKey();
  // The password's wrapped key goes first: a sealed key is never kept without it.
  co_await keepPassword();
  co_await keys_.save(KeySlot::current, wallet.shardA().privateKey());
  saveWallet(store_,
             {.address = wallet.address(),
              .shardBAddress = wallet.shardB().address(),
              .shardCAddress = created.shardC.address(),
              .apiKey = wallet.apiKey()},
             &lock_.key());
  std::string address = wallet.address();
  // Until the user confirms the backup, a start (after the window closed meanwhile) knows it
  // was never saved.
  try {
    store_.set(kShardCSavedKey, "no");
  } catch (const std::exception& e) {
    logError("Failed to keep the backup state:", e);
  }
  set(Member::backupSaved, false);
  setWallet(wallet, created.shardC.privateKey());
  try {
    store_.remove(kLegacyTransactionsKey);
    clearHistory(store_, address);
  } catch (const std::exception&) {
    // The history is kept best-effort.
  }
  setTransactions({});
  set(Member::backupReplacing, false);
  set(Member::backupOpen, true);
  launch(refreshBalances(address), "refreshBalances");
  showToast("success", "Account Initialized", "Your 2-of-3 threshold account is ready.");
}

// Shard C recovers a wallet only with the service's two-factor co-signature: without it, a
// reset of a wallet that holds funds would leave them to nobody.
bool WalletController::resetWouldStrandFunds() const {
  if (!wallet_ || flag(Member::totpEnrolled)) return false;
  // Unrounded: 0.00004 ETH shows as 0.0000 but would still be left to nobody.
  return exactEthHeld_ != "0" || exactUsdg_ != "0";
}

WalletController::Task WalletController::resetWallet() {
  try {
    noteArchivedWallet();
    co_await keys_.archiveCurrent();
    co_await keys_.remove(KeySlot::current);
    // The archived keys outlive the reset, and so does what is known of their wallets.
    auto archivedWallets = store_.get(kArchivedWalletsKey);
    store_.clear();
    if (archivedWallets) store_.set(kArchivedWalletsKey, *archivedWallets);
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
  set(Member::ethDeposit, "0.0000");
  set(Member::ethHeld, "0.0000");
  exactEthHeld_ = exactUsdg_ = "0";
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
