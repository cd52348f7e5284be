#pragma once
// The device keys inside the host: the vault file and its pending slot, reached through the
// same command router as the page's host calls, so the command contract has one implementation.
#include "host/command_router.hpp"
#include "state/device_keys.hpp"

namespace varkesto::host {

class VaultKeys : public state::DeviceKeys {
 public:
  /// Runs the commands through `router`: in the app, the one the page's host calls use.
  explicit VaultKeys(CommandRouter router = CommandRouter()) : router_(router) {}

  /// The current slot: "has_shard_a" (anything at the vault path counts); the pending slot: a
  /// key that "load_pending_shard_a" gives.
  platform::Task<bool> has(state::KeySlot slot) override;
  /// "load_shard_a" or "load_pending_shard_a".
  platform::Task<std::optional<wallet::SecretText>> load(state::KeySlot slot) override;
  /// "save_shard_a" (replaces the vault) or "save_pending_shard_a" (never over a kept one).
  platform::Task<void> save(state::KeySlot slot, wallet::SecretText key) override;
  /// "delete_shard_a" or "delete_pending_shard_a".
  platform::Task<void> remove(state::KeySlot slot) override;
  /// "load_vault_key".
  platform::Task<std::optional<std::string>> loadWrappedKey() override;
  /// "save_vault_key".
  platform::Task<void> saveWrappedKey(std::string wrapped) override;
  /// "archive_shard_a".
  platform::Task<void> archiveCurrent() override;
  /// "list_archived_shard_a".
  platform::Task<std::vector<state::ArchivedKey>> listArchived() override;
  /// "delete_archived_shard_a".
  platform::Task<bool> removeArchived(std::string id) override;

 private:
  /// Runs the command; a refusal fails with StateError carrying its text.
  nlohmann::json run(std::string_view command, const nlohmann::json& args) const;

  CommandRouter router_;
};

}  // namespace varkesto::host
