// The saved wallet: four values of the local store.
#include "state/saved_wallet.hpp"

namespace varkesto::state {
namespace {

// A stored value that counts: present and not empty.
std::optional<std::string> storedValue(LocalStore& store, std::string_view key) {
  auto value = store.get(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

void saveWallet(LocalStore& store, const SavedWallet& wallet) {
  store.set(kWalletAddressKey, wallet.address);
  store.set(kShardBAddressKey, wallet.shardBAddress);
  store.set(kShardCAddressKey, wallet.shardCAddress);
  store.set(kApiKeyKey, wallet.apiKey);
}

std::optional<SavedWallet> readSavedWallet(LocalStore& store) {
  auto address = storedValue(store, kWalletAddressKey);
  auto apiKey = storedValue(store, kApiKeyKey);
  auto shardB = storedValue(store, kShardBAddressKey);
  auto shardC = storedValue(store, kShardCAddressKey);
  if (!address || !apiKey || !shardB || !shardC) return std::nullopt;
  return SavedWallet{.address = std::move(*address),
                     .shardBAddress = std::move(*shardB),
                     .shardCAddress = std::move(*shardC),
                     .apiKey = std::move(*apiKey)};
}

}  // namespace varkesto::state
