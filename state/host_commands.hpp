#pragma once
// The host commands: the page calls them through hostInvoke and the controller's device keys go
// through the same router, so their names are written once, here.
#include <array>
#include <string_view>

namespace varkesto::state {

/// True when anything exists at the vault file path.
inline constexpr std::string_view kHasShardACommand = "has_shard_a";
/// The vault's key, or null.
inline constexpr std::string_view kLoadShardACommand = "load_shard_a";
/// Replaces the vault with the string argument "key".
inline constexpr std::string_view kSaveShardACommand = "save_shard_a";
/// Removes the vault; true when there was one.
inline constexpr std::string_view kDeleteShardACommand = "delete_shard_a";
/// The pending slot's key (a recovery's new device key), or null.
inline constexpr std::string_view kLoadPendingShardACommand = "load_pending_shard_a";
/// Creates the pending slot holding the string argument "key"; never over one.
inline constexpr std::string_view kSavePendingShardACommand = "save_pending_shard_a";
/// Removes the pending slot; true when there was one.
inline constexpr std::string_view kDeletePendingShardACommand = "delete_pending_shard_a";

/// The wrapped data key that seals the vault's keys (vault.key), or null.
inline constexpr std::string_view kLoadVaultKeyCommand = "load_vault_key";
/// Replaces the wrapped data key with the string argument "key".
inline constexpr std::string_view kSaveVaultKeyCommand = "save_vault_key";

/// Keeps the vault and its wrapped key under archive names before they are replaced.
inline constexpr std::string_view kArchiveShardACommand = "archive_shard_a";
/// The archives, oldest first: [{"id", "key", "vaultKey" (or null)}].
inline constexpr std::string_view kListArchivedCommand = "list_archived_shard_a";
/// Removes the archive named by the string argument "id"; true when there was one.
inline constexpr std::string_view kDeleteArchivedCommand = "delete_archived_shard_a";

/// Every host command, as the router accepts them (case-sensitively).
inline constexpr std::array kHostCommands{
    kHasShardACommand,           kLoadShardACommand,        kSaveShardACommand,
    kDeleteShardACommand,        kLoadPendingShardACommand, kSavePendingShardACommand,
    kDeletePendingShardACommand, kLoadVaultKeyCommand,      kSaveVaultKeyCommand,
    kArchiveShardACommand,       kListArchivedCommand,      kDeleteArchivedCommand};

}  // namespace varkesto::state
