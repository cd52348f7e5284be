#pragma once
// Routes the page's host calls to the vault commands. Arguments are checked before a command
// runs; every failure is a plain text for the page.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/vault_store.hpp"

namespace varkesto::host {

/// A command's answer: a JSON value, or the error text the page's promise rejects with.
struct CommandResult {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

class CommandRouter {
 public:
  explicit CommandRouter(VaultStore vault = {}) : vault_(vault) {}

  /// Runs one of state::kHostCommands ("has_shard_a", "load_shard_a", "save_shard_a" with the
  /// string argument `key`, "delete_shard_a", and the pending slot's "load_pending_shard_a",
  /// "save_pending_shard_a" with `key`, "delete_pending_shard_a", and the wrapped data key's
  /// "load_vault_key", "save_vault_key" with `key`, "archive_shard_a", "list_archived_shard_a",
  /// "delete_archived_shard_a" with the string argument `id`), matched
  /// case-sensitively.
  /// Refusals: "Command {name} not found", "command {command} missing required key {argument}", and
  /// a text beginning "invalid args" naming the argument, the command and the reason.
  CommandResult invoke(std::string_view name, const nlohmann::json& args) const;

 private:
  VaultStore vault_;
};

}  // namespace varkesto::host
