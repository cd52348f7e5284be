/*
 * Reads, writes and removes the wallet's keys by sending named commands with JSON arguments to
 * router_ and checking the type of the JSON that comes back. run() is the usual path: it turns a
 * refused command into a StateError and hands the value to its caller. Unwrapped keys pass through
 * JSON strings on the way, so the methods that carry them call wipe() on those strings once the
 * key has been handed on.
 */
#include "host/vault_keys.hpp"

#include "state/host_commands.hpp"
#include "state/state_error.hpp"

namespace varkesto::host {
namespace {

using state::KeySlot;

// The key inside a command's JSON, overwritten before the JSON is dropped.
void wipe(nlohmann::json& value) {
  if (!value.is_string()) return;
  // A reference to the string inside the JSON: wiping a copy would leave the original as it was.
  auto& text = value.get_ref<std::string&>();
  wallet::secureWipe(text.data(), text.size());
}

}  // namespace

nlohmann::json VaultKeys::run(std::string_view command, const nlohmann::json& args) const {
  CommandResult result = router_.invoke(command, args);
  if (!result.ok) throw state::StateError(result.error);
  // Moved, so the caller holds the answer's own string and can wipe it.
  return std::move(result.value);
}

platform::Task<bool> VaultKeys::has(KeySlot slot) {
  // The pending slot is answered by loading the key and dropping it, so an empty string counts as
  // absent, as in load().
  if (slot == KeySlot::pending) {
    auto key = co_await load(slot);
    co_return key.has_value();
  }
  auto answer = run(state::kHasShardACommand, nlohmann::json::object());
  // Only an explicit false means no key; an answer of another type, such as null, counts as
  // present.
  co_return !answer.is_boolean() || answer.get<bool>();
}

platform::Task<std::optional<wallet::SecretText>> VaultKeys::load(KeySlot slot) {
  auto answer =
      run(slot == KeySlot::current ? state::kLoadShardACommand : state::kLoadPendingShardACommand,
          nlohmann::json::object());
  std::optional<wallet::SecretText> key;
  if (answer.is_string() && !answer.get_ref<const std::string&>().empty())
    key.emplace(answer.get<std::string>());
  wipe(answer);
  co_return key;
}

platform::Task<void> VaultKeys::save(KeySlot slot, wallet::SecretText key) {
  // Moved in, not copied: the only copy of the key outside `key` is the one wiped below.
  nlohmann::json args = nlohmann::json::object();
  args["key"] = std::string(key.reveal());
  // Not through run(), which would throw on a refused command before the key in args is wiped.
  CommandResult result = router_.invoke(
      slot == KeySlot::current ? state::kSaveShardACommand : state::kSavePendingShardACommand,
      args);
  wipe(args["key"]);
  if (!result.ok) throw state::StateError(result.error);
  co_return;
}

platform::Task<void> VaultKeys::remove(KeySlot slot) {
  run(slot == KeySlot::current ? state::kDeleteShardACommand : state::kDeletePendingShardACommand,
      nlohmann::json::object());
  co_return;
}

platform::Task<std::optional<std::string>> VaultKeys::loadWrappedKey() {
  auto answer = run(state::kLoadVaultKeyCommand, nlohmann::json::object());
  std::optional<std::string> wrapped;
  if (answer.is_string() && !answer.get_ref<const std::string&>().empty())
    wrapped = answer.get<std::string>();
  co_return wrapped;
}

platform::Task<void> VaultKeys::saveWrappedKey(std::string wrapped) {
  run(state::kSaveVaultKeyCommand, {{"key", std::move(wrapped)}});
  co_return;
}

platform::Task<void> VaultKeys::archiveCurrent() {
  run(state::kArchiveShardACommand, nlohmann::json::object());
  co_return;
}

platform::Task<std::vector<state::ArchivedKey>> VaultKeys::listArchived() {
  auto answer = run(state::kListArchivedCommand, nlohmann::json::object());
  std::vector<state::ArchivedKey> list;
  if (!answer.is_array()) co_return list;
  for (auto& item : answer) {
    // item is not const, so indexing a missing name inserts null, which fails is_string(): an
    // incomplete entry is skipped and the others are still listed.
    if (!item.is_object() || !item["id"].is_string() || !item["key"].is_string()) continue;
    std::optional<std::string> wrapped;
    // An entry without a string here is still listed, with no wrapped key.
    if (item["vaultKey"].is_string()) wrapped = item["vaultKey"].get<std::string>();
    list.push_back({item["id"].get<std::string>(),
                    wallet::SecretText(item["key"].get<std::string>()), std::move(wrapped)});
    wipe(item["key"]);
  }
  co_return list;
}

platform::Task<bool> VaultKeys::removeArchived(std::string id) {
  auto answer = run(state::kDeleteArchivedCommand, {{"id", std::move(id)}});
  // The reverse of has(): only an explicit true counts as removed.
  co_return answer.is_boolean() && answer.get<bool>();
}

}  // namespace varkesto::host
