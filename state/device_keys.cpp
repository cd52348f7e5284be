// Device keys outside the host: two values of the local store.
#include "state/device_keys.hpp"

#include <nlohmann/json.hpp>

namespace varkesto::state {
namespace {

// archiveCurrent appends a number to this prefix, listArchived counts through those numbers and
// removeArchived appends the id it is given. A changed prefix would leave archives already in a
// store unfound.
const std::string kArchivedKeyPrefix = "varkesto_archived_shard_a_";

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

namespace varkesto::state {

platform::Task<std::optional<std::string>> StoreDeviceKeys::loadWrappedKey() {
  auto text = store_.get(kVaultKeyKey);
  // Empty text becomes nullopt here, so callers have a single case for "no wrapped key".
  if (text && text->empty()) text.reset();
  co_return text;
}

platform::Task<void> StoreDeviceKeys::saveWrappedKey(std::string wrapped) {
  store_.set(kVaultKeyKey, wrapped);
  co_return;
}

// save seals under this name and load opens with it, so the two texts have to stay as they are for
// values already stored.
std::string_view sealedSlotName(KeySlot slot) noexcept {
  return slot == KeySlot::current ? "shard_a" : "pending_shard_a";
}

platform::Task<bool> SealedDeviceKeys::has(KeySlot slot) {
  co_return co_await keys_.has(slot);
}

platform::Task<std::optional<wallet::SecretText>> SealedDeviceKeys::load(KeySlot slot) {
  auto stored = co_await keys_.load(slot);
  // Clear text is returned before lock_.key() is asked for, so a key stored before sealing loads
  // even while the wallet is locked.
  if (!stored || !wallet::isSealedText(stored->reveal())) co_return stored;
  try {
    co_return wallet::openSecret(lock_.key(), sealedSlotName(slot), stored->reveal());
  } catch (const wallet::VaultFormatError& e) {
    // Only a value that does not open is reworded as a storage failure. Whatever lock_.key()
    // throws passes through with its own text.
    throw StateError(std::string("Failed to read keystore file: ") + e.what());
  }
}

platform::Task<void> SealedDeviceKeys::save(KeySlot slot, wallet::SecretText key) {
  // Sealing is finished before the store is touched: if the lock refuses its key, the throw comes
  // here and the slot keeps what it held.
  wallet::SecretText sealed(wallet::sealSecret(lock_.key(), sealedSlotName(slot), key.reveal()));
  co_await keys_.save(slot, std::move(sealed));
}

platform::Task<void> SealedDeviceKeys::remove(KeySlot slot) {
  co_await keys_.remove(slot);
}

platform::Task<std::optional<std::string>> SealedDeviceKeys::loadWrappedKey() {
  co_return co_await keys_.loadWrappedKey();
}

platform::Task<void> SealedDeviceKeys::saveWrappedKey(std::string wrapped) {
  co_await keys_.saveWrappedKey(std::move(wrapped));
}

platform::Task<void> SealedDeviceKeys::archiveCurrent() {
  co_await keys_.archiveCurrent();
}

platform::Task<std::vector<ArchivedKey>> SealedDeviceKeys::listArchived() {
  co_return co_await keys_.listArchived();
}

platform::Task<bool> SealedDeviceKeys::removeArchived(std::string id) {
  co_return co_await keys_.removeArchived(std::move(id));
}

platform::Task<std::vector<ArchivedKey>> StoreDeviceKeys::listArchived() {
  std::vector<ArchivedKey> list;
  // Numbered from 0; an archive fills the first free number, so gaps come only from removals,
  // and a run of them this long ends the list.
  for (int n = 0, missing = 0; missing < 16; ++n) {
    auto stored = store_.get(kArchivedKeyPrefix + std::to_string(n));
    if (!stored) {
      ++missing;
      continue;
    }
    // The count is reset before the record is parsed, so a record that turns out unreadable still
    // marks its number as taken and does not bring the end of the list closer.
    missing = 0;
    // With exceptions off, malformed text parses to a discarded value. That is no object, so the
    // record is skipped below and the other archives are still listed.
    auto record = nlohmann::json::parse(*stored, nullptr, false);
    // Wiped right after parsing, ahead of the checks, so the skipped records have their raw text
    // cleared too.
    wallet::secureWipe(stored->data(), stored->size());
    if (!record.is_object() || !record.contains("key") || !record["key"].is_string()) continue;
    // A reference and not a copy: the wipe after push_back has to reach the string inside the
    // record itself.
    auto& key = record["key"].get_ref<std::string&>();
    std::optional<std::string> wrapped;
    // archiveCurrent writes "" when no wrapped key was kept; that comes back as nullopt.
    if (record.value("vaultKey", "") != "") wrapped = record["vaultKey"].get<std::string>();
    // The number as text is the id that removeArchived expects back.
    list.push_back({std::to_string(n), wallet::SecretText(key), std::move(wrapped)});
    wallet::secureWipe(key.data(), key.size());
  }
  co_return list;
}

platform::Task<bool> StoreDeviceKeys::removeArchived(std::string id) {
  const std::string key = kArchivedKeyPrefix + id;
  if (!store_.get(key)) co_return false;
  store_.remove(key);
  co_return true;
}

platform::Task<void> StoreDeviceKeys::archiveCurrent() {
  auto key = store_.get(kShardAKey);
  if (!key || key->empty()) co_return;
  // The key goes in exactly as stored, sealed or clear, together with the wrapped key of the same
  // moment. A sealed key could not be opened later if only a newer wrapped key were left.
  nlohmann::json record{{"key", *key}, {"vaultKey", store_.get(kVaultKeyKey).value_or("")}};
  wallet::secureWipe(key->data(), key->size());
  for (int n = 0;; ++n) {
    bool kept = false;
    store_.update(kArchivedKeyPrefix + std::to_string(n),
                  [&](std::optional<std::string> old) -> std::optional<std::string> {
                    // The look at the old value and the write share one update call, so two copies
                    // of the program cannot both claim a number. With 0 and 1 taken, kept stays
                    // false twice and the record lands under 2.
                    if (old) return std::nullopt;
                    kept = true;
                    return record.dump();
                  });
    if (kept) break;
  }
}

}  // namespace varkesto::state
