// Device keys replaced by a recovery, a new password or a reset: listed with the wallet they
// belonged to, and removed only by the user once the chain shows they own nothing.
#include <cctype>
#include <cstdio>

#include "state/wallet_controller.hpp"
#include "wallet/abi.hpp"
#include "wallet/shard_key.hpp"

namespace varkesto::state {
namespace {

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The host names an archive by the time it was made, in ms ("{ms}" or "{ms}-{n}").
std::int64_t archivedAt(const std::string& id) {
  // Without a '-' find gives npos and substr takes the whole id; "1700000000000-2" gives
  // "1700000000000".
  const auto digits = id.substr(0, id.find('-'));
  // At most 15 digits keep std::stoll within range; 0 stands for an id that carries no readable
  // time.
  if (digits.size() < 12 || digits.size() > 15) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  return std::stoll(digits);
}

}  // namespace

Json WalletController::readArchivedWallets() {
  try {
    auto stored = store_.get(kArchivedWalletsKey);
    // Malformed text parses to a discarded value, which is not an object, so it reads as an empty
    // map.
    auto map = stored ? Json::parse(*stored, nullptr, false) : Json::object();
    return map.is_object() ? map : Json::object();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to read the archived keys' wallets: %s\n", e.what());
    return Json::object();
  }
}

// Records which wallet the present device key belongs to, under the key's address in lower case.
// It reads the key from wallet_ at the time of the call, so it has to run while wallet_ still
// carries the key that is to be archived.
void WalletController::noteArchivedWallet() {
  if (!wallet_) return;
  auto map = readArchivedWallets();
  map[lowerCase(wallet_->shardA().address())] = wallet_->address();
  store_.set(kArchivedWalletsKey, map.dump());
}

// Joins the host's archived keys with the stored map from key address to wallet. A key that cannot
// be opened or matched still gives a row, with `address` or `wallet` empty, and removeArchivedKey
// refuses such a row.
platform::Task<std::vector<WalletController::ArchivedRow>> WalletController::readArchivedKeys() {
  std::vector<ArchivedRow> rows;
  const auto wallets = readArchivedWallets();
  for (auto& archived : co_await keys_.listArchived()) {
    ArchivedRow row;
    row.id = archived.id;
    row.archivedAt = archivedAt(archived.id);
    // One key that fails to open must not lose the rest of the list: its row goes on with an empty
    // address.
    try {
      // Sealed under today's data key it opens; under a password since replaced it does not,
      // and its address stays unknown here.
      wallet::SecretText key =
          wallet::isSealedText(archived.key.reveal())
              ? wallet::openSecret(lock_.key(), sealedSlotName(KeySlot::current),
                                   archived.key.reveal())
              : archived.key;
      row.address = wallet::ShardKey::fromPrivateKey(key.reveal()).address();
    } catch (const std::exception&) {
    }
    // The map's keys were written in lower case, so the address is lowered for the lookup. An
    // empty address is kept from matching an entry.
    if (auto it = wallets.find(lowerCase(row.address)); !row.address.empty() && it != wallets.end())
      row.wallet = it->get<std::string>();
    rows.push_back(std::move(row));
  }
  co_return rows;
}

WalletController::Task WalletController::publishArchivedKeys() {
  try {
    if (!lock_.unlocked()) co_return;
    Json list = Json::array();
    for (const auto& row : co_await readArchivedKeys())
      list.push_back({{"id", row.id},
                      {"address", row.address},
                      {"wallet", row.wallet},
                      {"archivedAt", row.archivedAt}});
    // Asked again because the wallet may have been locked while the keys were being read; the list
    // is then not published.
    if (lock_.unlocked()) set(Member::archivedKeys, std::move(list));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to list the archived keys: %s\n", e.what());
  }
}

void WalletController::on(const actions::RemoveArchivedKey& action) {
  launch(removeArchivedKey(action.id), "removeArchivedKey");
}

// Each refusal is thrown as a StateError and ends in archivedKeyRefusal through the outer catch.
// The id is taken by value because the coroutine may outlive the action that launched it.
WalletController::Task WalletController::removeArchivedKey(std::string id) {
  // removingArchivedKey is also the guard against a second run: it holds the id until the flow
  // ends, in success or failure.
  if (!text(Member::removingArchivedKey).empty()) co_return;
  set(Member::archivedKeyRefusal, nullptr);
  set(Member::removingArchivedKey, id);
  try {
    if (!lock_.unlocked()) throw StateError(std::string(kWalletLockedText));
    std::optional<ArchivedRow> row;
    // Reads the keys and their wallets afresh, so the decision does not rest on the list published
    // earlier.
    for (auto& r : co_await readArchivedKeys())
      if (r.id == id) row = std::move(r);
    if (!row) throw StateError(std::string(kArchivedKeyGoneText));
    if (row->address.empty()) throw StateError(std::string(kArchivedKeyUnreadableText));
    if (row->wallet.empty()) throw StateError(std::string(kArchivedKeyWalletUnknownText));
    // Both starting values lead to a refusal, so the key goes only after the chain has answered
    // that the wallet has code and the key is no owner.
    bool deployed = false, owner = true;
    try {
      deployed = co_await reader_.hasCode(row->wallet);
      if (deployed) {
        std::vector<wallet::AbiValue> args{row->address};
        std::string data = wallet::encodeFunctionCall(wallet::abi::isOwner, args);
        // The boolean answer arrives as a 32-byte word, so 0 means not an owner and anything else
        // keeps the key.
        owner = co_await reader_.readUint256(row->wallet, std::move(data)) != 0;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Archived key kept: %s\n", e.what());
      throw StateError(std::string(kArchivedKeyChainUnreadText));
    }
    // A wallet not yet on chain would count the key as an owner once it is deployed.
    if (!deployed) throw StateError(std::string(kArchivedKeyNotDeployedText));
    if (owner)
      throw StateError(std::string(kArchivedKeyStillOwnerText) + row->wallet + ". It is kept.");
    // Reached only when every check above has passed. If the removal fails, the toast is skipped
    // and the error is shown as the refusal.
    co_await keys_.removeArchived(id);
    showToast("success", "Archived Key Removed",
              "The key " + row->address + " was removed from this computer.");
  } catch (const std::exception& e) {
    set(Member::archivedKeyRefusal, std::string(e.what()));
  }
  set(Member::removingArchivedKey, "");
  // Runs after a refusal too, so the list shown follows what the host holds now.
  co_await publishArchivedKeys();
}

}  // namespace varkesto::state
