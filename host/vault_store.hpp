#pragma once
// Keeps Shard A, the device key, in the vault file
// dataHome/com.varkesto.desktop/shard_a.vault. Holds nothing in memory: every call looks at the
// file afresh. Errors carry the texts the page receives; "{e}" is the system's message followed
// by "(os error N)", or "stream did not contain valid UTF-8".

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varkesto::host {

class VaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VaultStore {
 public:
  /// The vault directory, created (with parents) when its status cannot be read.
  /// Fails with "Failed to resolve app data directory: unknown path" or
  /// "Failed to create storage directory: {e}".
  std::filesystem::path storagePath() const;

  /// True when anything exists at the vault file path.
  bool hasShardA() const;
  /// The trimmed content; nullopt when there is no file or nothing is left after trimming.
  /// Fails with "Failed to read keystore file: {e}".
  std::optional<std::string> loadShardA() const;
  /// Replaces the vault with exactly `key`. Written to a temporary file in the vault directory,
  /// flushed and renamed over the vault, so a crash leaves the old key or the new one, never a
  /// torn file. An existing vault's mode (and owner, where allowed) carries over; a new one is
  /// 0600. Fails with "Failed to open keystore file: {e}" or "Failed to write keystore file: {e}",
  /// leaving the previous vault untouched.
  void saveShardA(std::string_view key) const;
  /// True when a vault file was removed, false when there was none.
  /// Fails with "Failed to remove keystore file: {e}".
  bool deleteShardA() const;

  /// The pending slot, shard_a.pending.vault beside the vault: a recovery's new device key,
  /// kept before the service is asked, until the chain has it as Shard A or refused it.
  /// Read like loadShardA; fails with "Failed to read pending keystore file: {e}".
  std::optional<std::string> loadPendingShardA() const;
  /// Creates the pending slot (0600) holding exactly `key`, flushed. Never writes over one: an
  /// existing slot fails with "Failed to open pending keystore file: File exists (os error 17)";
  /// other failures "Failed to open pending keystore file: {e}" or "Failed to write pending
  /// keystore file: {e}", leaving no slot.
  void savePendingShardA(std::string_view key) const;
  /// True when the pending slot was removed, false when there was none. Fails with "Failed to
  /// remove pending keystore file: {e}".
  bool deletePendingShardA() const;

  /// The wrapped data key that seals the keys (wallet/sealed_vault.hpp), vault.key beside the
  /// vault; read like loadShardA. Fails with "Failed to read vault key file: {e}".
  std::optional<std::string> loadVaultKey() const;
  /// Replaces vault.key with exactly `wrapped`, as saveShardA replaces the vault (temporary
  /// file, fsync, rename, fsync of the directory; 0600). Fails with "Failed to open vault key
  /// file: {e}" or "Failed to write vault key file: {e}", leaving the previous file untouched.
  void saveVaultKey(std::string_view wrapped) const;

  /// Keeps the vault and vault.key as they are now under names of their own,
  /// shard_a.archived-{ms}.vault and vault.key.archived-{ms} (hard links, never over a file), so
  /// a save that replaces them later leaves these copies; false when there is no vault. Fails
  /// with "Failed to archive keystore file: {e}".
  bool archiveShardA() const;

  /// One archive: its stamp ("{ms}" or "{ms}-{n}"), the key text, and the wrapped key archived
  /// with it (nullopt: none was kept).
  struct Archived {
    std::string id;
    std::string key;
    std::optional<std::string> wrappedKey;
  };
  /// Every archive, oldest first; an archive whose key file is empty is left out. Fails with
  /// "Failed to read keystore file: {e}".
  std::vector<Archived> listArchived() const;
  /// Removes the archive `id` and its wrapped key; false when there is none. An id that is not a
  /// stamp fails with "Failed to remove keystore file: not an archive name", other failures
  /// "Failed to remove keystore file: {e}".
  bool deleteArchived(std::string_view id) const;
};

}  // namespace varkesto::host
