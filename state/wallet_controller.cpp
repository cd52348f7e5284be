#include "state/wallet_controller.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "platform/qr_png.hpp"
#include "platform/shutdown.hpp"
#include "state/display_format.hpp"
#include "state/history_list.hpp"
#include "state/policy.hpp"
#include "wallet/address.hpp"

namespace varkesto::state {
namespace {

std::string hostOf(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A record as the page's `transactions` entry. Earlier versions kept an amount as typed (".5"):
// the page shows each in the one form.
// A record as the page gets it: the stored form without the signed operation, which only the
// core sends again (a long history of sends would carry every one of them to the page). A text
// that is not UTF-8 goes with U+FFFD in its place, as every patch does.
Json shownRecord(const TransactionRecord& record) {
  const auto* op = std::get_if<TrackedOperation>(&record.tracks);
  Json entry;
  if (op && !op->signedOp.empty()) {
    TransactionRecord shown = record;
    std::get<TrackedOperation>(shown.tracks).signedOp.clear();
    entry = recordJson(shown);
  } else {
    entry = recordJson(record);
  }
  if (entry.contains("amount") && entry["amount"].is_string())
    entry["amount"] = canonicalAmount(entry["amount"].get<std::string>());
  return entry;
}

}  // namespace

WalletController::WalletController(Settings settings, HostBridge& host, DeviceKeys& keys,
                                   LocalStore& store)
    : settings_(std::move(settings)),
      host_(host),
      storedKeys_(keys),
      store_(store),
      clock_(settings_.clock ? *settings_.clock : loopClock()),
      transport_(settings_.chainRpcUrl),
      reader_(transport_),
      feeds_({.priceServiceUrl = settings_.priceServiceUrl, .chainRpcUrl = settings_.chainRpcUrl},
             readEthPrice(store_), readEthPriceTime(store_),
             {.ethPrice =
                  [this](double usd, std::int64_t at) {
                    storeEthPrice(store_, usd, at);
                    publishEthPrice();
                  },
              .gasPrice = [this](const std::string& gwei) { set(Member::gasPriceGwei, gwei); },
              .clock = [this](const std::string& text) { set(Member::utcClock, text); }}) {
  set(Member::settings, {{"explorerUrl", settings_.explorerUrl},
                         {"walletServiceHost", hostOf(settings_.walletServiceUrl)},
                         {"websiteUrl", settings_.websiteUrl},
                         {"socialUrl", settings_.socialUrl}});
  set(Member::lastSyncAt, now());
  set(Member::utcClock, feeds_.utcClock());
  readLockAfter();
  publishEthPrice();
  // These start values are part of every snapshot; patches carry what changes after them.
  (void)model_.takePatch();
}

WalletController::~WalletController() {
  closing_ = true;
  timers_.clear();
  bool late = false;
  guint limit = g_timeout_add(
      static_cast<guint>(policy::kCloseLimit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (life_->keeping > 0 && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(limit);
  // Reads, and whatever else is still waiting, end now.
  platform::beginShutdown();
  while (life_->running > 0) g_main_context_iteration(nullptr, TRUE);
  platform::endShutdown();
}

std::int64_t WalletController::now() const {
  return clock_.now();
}

OperationContext WalletController::operationContext() {
  return {.store = store_,
          .reader = reader_,
          .transport = transport_,
          .clock = clock_,
          .serviceUrl = settings_.walletServiceUrl};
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
  set(Member::toasts, std::move(list));
}

void WalletController::copyToClipboard(const std::string& text, const std::string& label) {
  host_.copyText(text);
  noteCopied(text);
  showToast("success", "Copied", label + " copied to clipboard");
}

void WalletController::openLink(const std::string& uri) {
  if (host_.openUri(uri)) return;
  host_.copyText(uri);
  showToast("error", "No Browser Found",
            "No browser could open the link. It was copied to the clipboard.");
}

void WalletController::setWallet(wallet::ThresholdWallet wallet, wallet::SecretText shardCKey,
                                 std::optional<std::vector<TransactionRecord>> history) {
  ++walletEpoch_;
  unsaved_.clear();
  lockedFollow_.reset();
  wallet_.emplace(std::move(wallet));
  shardCKey_ = std::move(shardCKey);
  backupSeen_ = false;
  set(Member::shardAReplaced, false);
  set(Member::hasWallet, true);
  set(Member::savedWalletError, nullptr);
  set(Member::shardAAddress, wallet_->shardA().address());
  set(Member::shardBAddress, wallet_->shardB().address());
  set(Member::shardCAddress, wallet_->shardCAddress());
  publishShardCKey();
  publishWalletAddress(wallet_->address(), std::move(history));
  lastHead_.reset();
  // The history fills from the chain at once: a recovered wallet shows what it received.
  launch(liveRefresh(false), "liveRefresh");
  launch(publishArchivedKeys(), "publishArchivedKeys");
}

void WalletController::clearWallet() {
  ++walletEpoch_;
  unsaved_.clear();
  lockedFollow_.reset();
  wallet_.reset();
  shardCKey_ = {};
  endEmergency();
  newShardC_.reset();
  set(Member::exitKitOutdated, false);
  set(Member::deviceEthBalance, "");
  set(Member::backupSaved, true);
  set(Member::shardAReplaced, false);
  set(Member::ethDeposit, "0.0000");
  set(Member::ethHeld, "0.0000");
  exactEthHeld_.assign(1, '0');  // not `= "0"`: GCC 12 warns of an overlapping copy there
  set(Member::hasWallet, false);
  set(Member::shardAAddress, "");
  set(Member::shardBAddress, "");
  set(Member::shardCAddress, "");
  set(Member::archivedKeys, Json::array());
  set(Member::archivedKeyRefusal, nullptr);
  publishShardCKey();
  publishWalletAddress("");
  lastHead_.reset();
}

// The history list belongs to the address: every change of it reloads the list.
// The address is shown in EIP-55 form; it is kept (and keys its history) as it was stored.
void WalletController::publishWalletAddress(const std::string& address,
                                            std::optional<std::vector<TransactionRecord>> history) {
  std::string shown = address;
  try {
    if (!address.empty()) shown = wallet::checksumAddress(address);
  } catch (const std::exception&) {
    // Not an address: shown as it is.
  }
  bool changed = text(Member::walletAddress) != shown;
  set(Member::walletAddress, shown);
  if (!changed) return;
  setTransactions(recordList(history ? std::move(*history) : readHistory(store_, address)));
  makeReceiveQr();
}

void WalletController::applyStoredState(StoredState state) {
  storeLoaded_ = true;
  set(Member::totpEnrolled, state.totpEnrolled);
  set(Member::hideAmounts, state.hideAmounts);
  addressBook_ = std::move(state.addressBook);
  publishAddressBook();
}

void WalletController::markBackupSaved() {
  set(Member::backupSaved, true);
  try {
    store_.set(kShardCSavedKey, "yes");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to keep the backup state: %s\n", e.what());
  }
}

// The key reaches the page only while one of its reveal flags is set.
void WalletController::publishShardCKey() {
  bool shown = flag(Member::backupKeyVisible) || flag(Member::shardKeyVisible);
  set(Member::shardCKeyHeld, !shardCKey_.empty());
  set(Member::shardCKeyLength, shardCKey_.reveal().size());
  set(Member::shardCKey, shown ? std::string(shardCKey_.reveal()) : std::string());
}

void WalletController::setTransactions(RecordList records) {
  transactions_ = std::move(records);
  operationKeys_.clear();
  Json list = Json::array();
  for (const auto& r : transactions_) {
    operationKeys_.insert(operationKey(r));
    list.push_back(shownRecord(r));
  }
  set(Member::transactions, std::move(list));
  set(Member::smallTransfers, smallTransferIds(transactions_));
  scheduleTracking();
  publishSuggestions();
  publishTransferDetail();
}

void WalletController::putRecord(const TransactionRecord& record) {
  for (std::size_t i = 0; i < transactions_.size(); ++i) {
    if (transactions_[i].id != record.id) continue;
    transactions_[i] = record;
    operationKeys_.insert(operationKey(record));
    model_.setEntry(Member::transactions, i, shownRecord(record));
    return recordChanged(record);
  }
}

void WalletController::insertRecord(std::size_t index, const TransactionRecord& record) {
  transactions_.insert(transactions_.begin() + static_cast<std::ptrdiff_t>(index), record);
  operationKeys_.insert(operationKey(record));
  model_.insertEntry(Member::transactions, index, shownRecord(record));
  recordChanged(record);
}

// What setTransactions derives from the whole list, for one record.
void WalletController::recordChanged(const TransactionRecord& record) {
  const Json& small = model_.get(Member::smallTransfers);
  auto listed = std::find(small.begin(), small.end(), record.id);
  if (isSmallTransfer(record) != (listed != small.end())) {
    Json ids = small;
    if (listed == small.end())
      ids.push_back(record.id);
    else
      ids.erase(ids.begin() + (listed - small.begin()));
    set(Member::smallTransfers, std::move(ids));
  }
  scheduleTracking();
  // Suggestions come from a typed text alone; none is typed most of the time.
  if (!text(Member::sendRecipient).empty()) publishSuggestions();
  if (record.id == detailId_) publishTransferDetail();
}

void WalletController::publishEthPrice() {
  double price = feeds_.ethPriceUsd();
  set(Member::ethPriceUsd, std::isfinite(price) ? Json(price) : Json(nullptr));
  set(Member::ethPriceAt, feeds_.ethPriceAt().value_or(0));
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
  // From the balances as read: ETH rounded to 4 decimals first could be off by dollars.
  double total = orZero(readNumber(exactUsdg_)) +
                 orZero(readNumber(exactEthHeld_)) * orZero(feeds_.ethPriceUsd());
  set(Member::totalUsd, std::isfinite(total) ? Json(total) : Json(0));
}

void WalletController::makeReceiveQr() {
  std::string address = text(Member::walletAddress);
  if (!flag(Member::receiveOpen) || address.empty()) return;
  try {
    set(Member::receiveQr, platform::pngDataUrl(platform::qrPng(address)));
  } catch (const std::exception&) {
    // The dialog keeps the image it had.
  }
}

}  // namespace varkesto::state
