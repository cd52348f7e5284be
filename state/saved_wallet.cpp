// The saved wallet: four values of the local store.
#include "state/saved_wallet.hpp"

#include "state/key_lock.hpp"

namespace varkesto::state {
namespace {

// A stored value that counts: present and not empty.
std::optional<std::string> storedValue(LocalStore& store, std::string_view key) {
  auto value = store.get(key);
  // An empty value counts as absent, so a caller has only one missing case to test.
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

void saveWallet(LocalStore& store, const SavedWallet& wallet, const wallet::DataKey* dataKey) {
  store.set(kWalletAddressKey, wallet.address);
  store.set(kShardBAddressKey, wallet.shardBAddress);
  store.set(kShardCAddressKey, wallet.shardCAddress);
  store.set(kApiKeyKey,
            dataKey ? wallet::sealSecret(*dataKey, kApiKeySlot, wallet.apiKey) : wallet.apiKey);
}

std::optional<SavedWallet> readSavedWallet(LocalStore& store, const wallet::DataKey* dataKey) {
  auto address = storedValue(store, kWalletAddressKey);
  auto apiKey = storedValue(store, kApiKeyKey);
  auto shardB = storedValue(store, kShardBAddressKey);
  auto shardC = storedValue(store, kShardCAddressKey);
  // All four or nothing: a wallet with one value missing could not be loaded, so none is reported.
  if (!address || !apiKey || !shardB || !shardC) return std::nullopt;
  // A clear api key skips this branch and is returned as stored, even when a data key is given;
  // the next saveWallet with that key seals it.
  if (wallet::isSealedText(*apiKey)) {
    if (!dataKey) throw StateError(std::string(kWalletLockedText));
    try {
      apiKey = std::string(wallet::openSecret(*dataKey, kApiKeySlot, *apiKey).reveal());
    } catch (const wallet::VaultFormatError& e) {
      // Turned into a StateError so a value that cannot be opened reaches callers like other read
      // failures.
      throw StateError(std::string("Failed to read local store: ") + e.what());
    }
  }
  return SavedWallet{.address = std::move(*address),
                     .shardBAddress = std::move(*shardB),
                     .shardCAddress = std::move(*shardC),
                     .apiKey = std::move(*apiKey)};
}

// Needs no data key, so the address can be read while the wallet is still locked.
std::optional<std::string> readSavedAddress(LocalStore& store) {
  return storedValue(store, kWalletAddressKey);
}

}  // namespace varkesto::state
