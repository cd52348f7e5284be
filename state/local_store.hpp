#pragma once
// The page's persistent key-value store: one SQLite database beside the vault, shared by every
// running copy of the program. The same database holds the histories' rows (state/history_list).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/state_error.hpp"

typedef struct sqlite3 sqlite3;

namespace varkesto::state {

inline constexpr std::string_view kShardAKey = "varkesto_shard_a";
inline constexpr std::string_view kPendingShardAKey = "varkesto_pending_shard_a";
inline constexpr std::string_view kVaultKeyKey = "varkesto_vault_key";
inline constexpr std::string_view kWalletAddressKey = "varkesto_wallet_address";
inline constexpr std::string_view kApiKeyKey = "varkesto_api_key";
inline constexpr std::string_view kShardBAddressKey = "varkesto_shard_b_address";
inline constexpr std::string_view kShardCAddressKey = "varkesto_shard_c_address";
inline constexpr std::string_view kShardCKeyKey = "varkesto_shard_c_key";
inline constexpr std::string_view kTotpEnrolledKey = "varkesto_totp_enrolled";
inline constexpr std::string_view kLegacyTransactionsKey = "varkesto_transactions";
inline constexpr std::string_view kEthPriceKey = "varkesto_eth_price";
inline constexpr std::string_view kEthPriceTimeKey = "varkesto_eth_price_time";
inline constexpr std::string_view kHideAmountsKey = "varkesto_hide_amounts";
inline constexpr std::string_view kLockAfterKey = "varkesto_lock_after";
/// The wallets archived device keys belonged to: {"{key address, lower case}": "{wallet}"}.
/// Kept through a reset, as the keys themselves are.
inline constexpr std::string_view kArchivedWalletsKey = "varkesto_archived_wallets";
/// The wallet whose data key "Unlock with my login keyring" keeps there; absent while it is off.
inline constexpr std::string_view kKeyringUnlockKey = "varkesto_keyring_unlock";
/// "no" from a wallet's creation until the user confirmed that its Shard C is saved.
inline constexpr std::string_view kShardCSavedKey = "varkesto_shard_c_saved";

/// The ETH price readers assume when none is stored.
inline constexpr double kDefaultEthPrice = 2450;

/// platform::dataHomeFor(xdgDataHome, home) / "com.varkesto.desktop", beside the vault; empty when
/// no home is known (every store operation then fails).
std::filesystem::path dataDirectoryFor(const char* xdgDataHome, const char* home);
/// dataDirectoryFor(getenv("XDG_DATA_HOME"), getenv("HOME")).
std::filesystem::path defaultDataDirectory();

class LocalStore {
 public:
  enum class Operation { Get, Set, Remove, Clear };
  /// Test seam: returning true makes that operation fail as if the storage had refused it.
  using FaultHook = std::function<bool(Operation, std::string_view key)>;

  /// The store in `directory`/"local_store.db". Nothing is opened yet: every operation opens
  /// the database when it is not open, so a file that cannot be opened or is corrupt fails each
  /// operation in turn and is never deleted or rewritten.
  explicit LocalStore(std::filesystem::path directory);
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;
  ~LocalStore();

  /// The value under `key`, or nullopt when absent. Fails with StateError
  /// "Failed to read local store: {reason}".
  std::optional<std::string> get(std::string_view key);
  /// Stores `value` under `key`, replacing any earlier value. Fails with StateError
  /// "Failed to write local store: {reason}".
  void set(std::string_view key, std::string_view value);
  /// Deletes `key`; an absent key is no error. Fails like set.
  void remove(std::string_view key);
  /// Deletes every key and every history row. Fails like set.
  void clear();
  /// Copies the write-ahead log into the database and empties it, so a value written over
  /// lingers in neither file (another copy's open read may keep the log for now). Fails like set.
  void checkpoint();
  /// Reads `key` and stores what `change` makes of its value (nullopt: absent), in one write
  /// transaction, so no other copy of the program writes the key between the read and the write.
  /// `change` returning nullopt leaves the key as it is. Fails like set; nothing is written then.
  void update(std::string_view key,
              const std::function<std::optional<std::string>(std::optional<std::string>)>& change);
  /// Runs `work` on the open database in one write transaction (committed when it returns,
  /// rolled back when it throws); `key` names what it changes for the fault hook (a Set). Fails
  /// like set.
  void transaction(std::string_view key, const std::function<void(sqlite3*)>& work);
  /// Runs `work` on the open database to read; `key` names what it reads for the fault hook (a
  /// Get). Fails like get.
  void read(std::string_view key, const std::function<void(sqlite3*)>& work);

  void setFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }
  /// The database file.
  const std::filesystem::path& file() const { return file_; }

 private:
  sqlite3* open(std::string_view failure);
  void write(Operation op, std::string_view key, const char* sql,
             std::optional<std::string_view> value);
  void refuseIfFaulted(Operation op, std::string_view key, std::string_view failure) const;

  std::filesystem::path directory_;
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  FaultHook faultHook_;
};

/// "varkesto_eth_price" as a number: kDefaultEthPrice when absent, empty or unreadable; NaN when
/// the text is not a decimal number.
double readEthPrice(LocalStore& store);
/// "varkesto_eth_price_time" as a base-10 integer (leading digits): 0 when absent, empty or
/// unreadable; nullopt (not a number, so the cached price is stale) when there are no digits.
std::optional<std::int64_t> readEthPriceTime(LocalStore& store);
/// The block number stored under `key` as decimal digits alone; nullopt when absent, empty,
/// unreadable or anything else. Never throws.
std::optional<std::uint64_t> readStoredBlock(LocalStore& store, std::string_view key);
/// True exactly when "varkesto_totp_enrolled" holds "true"; false when unreadable.
bool readTotpEnrolled(LocalStore& store);

/// The shortest plain decimal text (no exponent) that reads back as the same double (the stored
/// price form).
std::string priceText(double price);

/// Stores an accepted price and the time its request left, as the readers above read them back.
/// A failed write is ignored: the page keeps the price in memory until the next one.
void storeEthPrice(LocalStore& store, double usd, std::int64_t at);

}  // namespace varkesto::state
