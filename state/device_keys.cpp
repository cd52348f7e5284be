// Device keys outside the host: two values of the local store.
#include "state/device_keys.hpp"

namespace varkesto::state {
namespace {

std::string_view storeKey(KeySlot slot) {
  return slot == KeySlot::current ? kShardAKey : kPendingShardAKey;
}

// Nullopt when absent or empty.
std::optional<wallet::SecretText> storedKey(LocalStore& store, KeySlot slot) {
  auto text = store.get(storeKey(slot));
  if (!text || text->empty()) return std::nullopt;
  return wallet::SecretText(std::move(*text));
}

}  // namespace

platform::Task<bool> StoreDeviceKeys::has(KeySlot slot) {
  co_return storedKey(store_, slot).has_value();
}

platform::Task<std::optional<wallet::SecretText>> StoreDeviceKeys::load(KeySlot slot) {
  co_return storedKey(store_, slot);
}

platform::Task<void> StoreDeviceKeys::save(KeySlot slot, wallet::SecretText key) {
  if (slot == KeySlot::current) {
    store_.set(kShardAKey, key.reveal());
    co_return;
  }
  // One transaction: another copy of the program cannot slip a key in between.
  store_.update(kPendingShardAKey, [&](std::optional<std::string> old) {
    if (old) throw StateError("Failed to write local store: a pending key is already kept");
    return std::optional<std::string>(std::string(key.reveal()));
  });
}

platform::Task<void> StoreDeviceKeys::remove(KeySlot slot) {
  store_.remove(storeKey(slot));
  co_return;
}

}  // namespace varkesto::state
