#pragma once
// The dev wallet service's state: one SQLite database in the state directory, one row per
// registered wallet, so wallets survive restarts of the stack.
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wallet/shard_key.hpp"

typedef struct sqlite3 sqlite3;

namespace varkesto::devstack {

/// A database failure, carrying SQLite's own message.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WalletRecord {
  std::string address;  ///< the smart account, lower case (the key)
  std::string shardAAddress;
  wallet::ShardKey shardB;  ///< the service's own shard, one per wallet
  std::string shardCAddress;
  std::string apiKey;
  std::string totpPending;           ///< a secret awaiting its first code; empty when none
  std::string totpSecret;            ///< the confirmed secret recovery codes are checked against
  std::int64_t recoveredAt;          ///< unix time of the last recovery co-signing; 0 when none
  bool credentialTaken;              ///< the lookup has handed out the apiKey since that recovery
  std::int64_t totpLastStep;         ///< the RFC 6238 time step of the last recovery code accepted
  std::string recoveryUserOpHash{};  ///< the operation that recovery co-signed; "" when none
};

/// A registration made with an idempotency key: a repeat with the same key gets its wallet.
struct Registration {
  std::string keyHash;  ///< Keccak-256 of the key, hex
  std::string address;  ///< the wallet made
};

class ServiceStore {
 public:
  /// Opens or creates the database at `path` (mode 0600: it holds Shard B keys); fails with
  /// StoreError "Cannot open {path}: {cause}".
  explicit ServiceStore(const std::string& path);
  ServiceStore(const ServiceStore&) = delete;
  ServiceStore& operator=(const ServiceStore&) = delete;
  ~ServiceStore();

  /// Stores a new wallet; fails with StoreError when the address is taken.
  void addWallet(const WalletRecord& record);
  /// Keeps which idempotency key (its hash) registered `shardA` and `shardC` as `address`.
  void addRegistration(std::string_view shardA, std::string_view shardC, std::string_view keyHash,
                       std::string_view address);
  /// The registration of that shard pair (any letter case), or nullopt.
  std::optional<Registration> findRegistration(std::string_view shardA,
                                               std::string_view shardC) const;
  /// The wallet at `address` (any letter case), or nullopt.
  std::optional<WalletRecord> findWallet(std::string_view address) const;
  /// Keeps `secret` as the wallet's pending TOTP secret, replacing an earlier pending one.
  void setPendingTotp(std::string_view address, std::string_view secret);
  /// Makes the pending secret the confirmed one.
  void confirmTotp(std::string_view address);
  /// Records a successful recovery co-signing of `userOpHash` at `now` with a code of time step
  /// `step`; once the chain shows that operation executed, the lookup may hand out the apiKey.
  void markRecovered(std::string_view address, std::time_t now, std::int64_t step,
                     std::string_view userOpHash);
  /// Records that the lookup has handed out the apiKey.
  void markCredentialTaken(std::string_view address);
  /// Replaces the wallet's apiKey: the old one opens nothing from now on.
  void setApiKey(std::string_view address, std::string_view apiKey);

 private:
  void exec(const char* sql, std::initializer_list<std::string_view> text,
            std::initializer_list<std::int64_t> numbers = {}) const;

  sqlite3* db_ = nullptr;
};

/// The lower-case form of an address, the key of the wallets table.
std::string addressKey(std::string_view address);

}  // namespace varkesto::devstack
