#include "state/wallet_controller.hpp"

#include <cmath>
#include <cstdio>

#include "platform/qr_png.hpp"
#include "state/display_format.hpp"
#include "state/history_list.hpp"

namespace varkesto::state {
namespace {

std::string hostOf(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

WalletController::WalletController(Settings settings, HostBridge& host, LocalStore& store)
    : settings_(std::move(settings)),
      host_(host),
      store_(store),
      transport_(settings_.chainRpcUrl),
      reader_(transport_),
      feeds_({.priceServiceUrl = settings_.priceServiceUrl, .chainRpcUrl = settings_.chainRpcUrl},
             readEthPrice(store_), readEthPriceTime(store_),
             {.ethPrice =
                  [this](double usd, std::int64_t at) {
                    storeEthPrice(store_, usd, at);
                    publishEthPrice();
                  },
              .gasPrice = [this](const std::string& gwei) { set("gasPriceGwei", gwei); },
              .clock = [this](const std::string& text) { set("utcClock", text); }}) {
  set("settings", {{"explorerUrl", settings_.explorerUrl},
                   {"walletServiceHost", hostOf(settings_.walletServiceUrl)},
                   {"websiteUrl", settings_.websiteUrl},
                   {"socialUrl", settings_.socialUrl}});
  set("lastSyncAt", now());
  set("utcClock", feeds_.utcClock());
  set("totpEnrolled", readTotpEnrolled(store_));
  set("hideAmounts", readHideAmounts(store_));
  addressBook_ = readAddressBook(store_);
  publishAddressBook();
  publishEthPrice();
  // These start values are part of every snapshot; patches carry what changes after them.
  (void)model_.takePatch();
}

WalletController::~WalletController() {
  timers_.clear();
  while (life_->running > 0) g_main_context_iteration(nullptr, TRUE);
}

std::int64_t WalletController::now() const {
  return g_get_real_time() / 1000;
}

WalletController::Task WalletController::tracked(std::shared_ptr<Life> life, Task task) {
  ++life->running;
  try {
    co_await std::move(task);
  } catch (...) {
    --life->running;
    throw;
  }
  --life->running;
}

void WalletController::launch(Task task, std::string label) {
  platform::spawn(tracked(life_, std::move(task)), std::move(label));
}

void WalletController::showToast(std::string type, std::string title, std::string message) {
  std::string id;
  do id = makeToastId(now());
  while (std::any_of(toasts_.begin(), toasts_.end(), [&](const Toast& t) { return t.id == id; }));
  toasts_.push_back({id, std::move(type), std::move(title), std::move(message)});
  publishToasts();
  timers_.after(std::chrono::milliseconds(4000), [this, id] { dismissToast(id); });
}

void WalletController::dismissToast(const std::string& id) {
  auto it =
      std::find_if(toasts_.begin(), toasts_.end(), [&](const Toast& t) { return t.id == id; });
  if (it == toasts_.end()) return;
  toasts_.erase(it);
  publishToasts();
}

void WalletController::publishToasts() {
  Json list = Json::array();
  for (const auto& toast : toasts_) list.push_back(toJson(toast));
  set("toasts", std::move(list));
}

void WalletController::copyToClipboard(const std::string& text, const std::string& label) {
  host_.copyText(text);
  noteCopied(text);
  showToast("success", "Copied", label + " copied to clipboard");
}

void WalletController::setWallet(wallet::ThresholdWallet wallet, wallet::SecretText shardCKey) {
  ++walletEpoch_;
  wallet_.emplace(std::move(wallet));
  shardCKey_ = std::move(shardCKey);
  set("hasWallet", true);
  set("shardAAddress", wallet_->shardA().address());
  set("shardBAddress", wallet_->shardB().address());
  set("shardCAddress", wallet_->shardCAddress());
  publishShardCKey();
  publishWalletAddress(wallet_->address());
  lastHead_.reset();
  // The history fills from the chain at once: a recovered wallet shows what it received.
  launch(liveRefresh(false), "liveRefresh");
}

void WalletController::clearWallet() {
  ++walletEpoch_;
  wallet_.reset();
  shardCKey_ = {};
  set("hasWallet", false);
  set("shardAAddress", "");
  set("shardBAddress", "");
  set("shardCAddress", "");
  publishShardCKey();
  publishWalletAddress("");
  lastHead_.reset();
}

// The history list belongs to the address: every change of it reloads the list.
void WalletController::publishWalletAddress(const std::string& address) {
  bool changed = text("walletAddress") != address;
  set("walletAddress", address);
  if (!changed) return;
  setTransactions(readHistory(store_, address));
  makeReceiveQr();
}

// The key reaches the page only while one of its reveal flags is set.
void WalletController::publishShardCKey() {
  bool shown = flag("backupKeyVisible") || flag("shardKeyVisible");
  set("shardCKeyHeld", !shardCKey_.empty());
  set("shardCKeyLength", shardCKey_.reveal().size());
  set("shardCKey", shown ? std::string(shardCKey_.reveal()) : std::string());
}

void WalletController::setTransactions(std::vector<TransactionRecord> records) {
  transactions_ = std::move(records);
  set("transactions", historyJson(transactions_));
  publishSuggestions();
}

void WalletController::publishEthPrice() {
  double price = feeds_.ethPriceUsd();
  set("ethPriceUsd", std::isfinite(price) ? Json(price) : Json(nullptr));
  set("ethPriceAt", feeds_.ethPriceAt().value_or(0));
  publishTotal();
}

std::optional<double> WalletController::knownEthPrice() const {
  // A price never fetched (time 0) is the stand-in default, not a price the wallet had.
  double price = feeds_.ethPriceUsd();
  if (std::isfinite(price) && price > 0 && feeds_.ethPriceAt().value_or(0) > 0) return price;
  return std::nullopt;
}

void WalletController::publishTotal() {
  auto orZero = [](double v) { return std::isnan(v) ? 0.0 : v; };
  double total = orZero(readNumber(text("usdgBalance"))) +
                 orZero(readNumber(text("ethBalance"))) * orZero(feeds_.ethPriceUsd());
  set("totalUsd", std::isfinite(total) ? Json(total) : Json(0));
}

void WalletController::makeReceiveQr() {
  std::string address = text("walletAddress");
  if (!flag("receiveOpen") || address.empty()) return;
  try {
    set("receiveQr", platform::pngDataUrl(platform::qrPng(address)));
  } catch (const std::exception&) {
    // The dialog keeps the image it had.
  }
}

platform::Task<wallet::Uint256> WalletController::accountNonce(std::string sender,
                                                               std::string entryPoint) {
  try {
    co_return co_await reader_.getNonce(entryPoint, sender, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to read the account nonce, using 0: %s\n", e.what());
  }
  co_return wallet::Uint256(0);
}

}  // namespace varkesto::state
