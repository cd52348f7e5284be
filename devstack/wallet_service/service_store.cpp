/*
 * Stores wallets and registrations over one SQLite connection that lives as long as the object.
 * The writing methods go through exec, which runs a single statement and throws unless it
 * completes, so each write commits by itself. The two find methods step their own SELECT and tell
 * "no row" apart from a failure. Addresses used as lookup keys pass through addressKey on writing
 * and on reading, so letter case cannot split a wallet in two. An UPDATE for an unknown address
 * changes nothing and raises no error.
 */
#include "devstack/wallet_service/service_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace varkesto::devstack {
namespace {

// IF NOT EXISTS lets this run at each opening. The pair (shard_a, shard_c) is ordered and unique,
// so registering the same pair again fails in addRegistration.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS wallets (
  address TEXT PRIMARY KEY,
  shard_a TEXT NOT NULL,
  shard_b_key TEXT NOT NULL,
  shard_c TEXT NOT NULL,
  api_key TEXT NOT NULL,
  totp_pending TEXT NOT NULL DEFAULT '',
  totp_secret TEXT NOT NULL DEFAULT '',
  recovered_at INTEGER NOT NULL DEFAULT 0,
  credential_taken INTEGER NOT NULL DEFAULT 0,
  totp_last_step INTEGER NOT NULL DEFAULT 0,
  recovery_user_op_hash TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS registrations (
  shard_a TEXT NOT NULL,
  shard_c TEXT NOT NULL,
  key_hash TEXT NOT NULL,
  address TEXT NOT NULL,
  PRIMARY KEY (shard_a, shard_c)
))sql";
// A store made before the recovery's operation was kept: the column is added, empty.
constexpr const char* kAddRecoveryHash =
    "ALTER TABLE wallets ADD COLUMN recovery_user_op_hash TEXT NOT NULL DEFAULT ''";

// Finalizes the statement also when a bind or step is followed by a throw; a statement left open
// would make sqlite3_close refuse to close the connection.
struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    throw StoreError(sqlite3_errmsg(db));
  }
  return Statement(raw);
}

// SQLITE_TRANSIENT makes SQLite copy the text at once. The find methods pass a temporary from
// addressKey that is gone before the statement is stepped. Parameters count from 1, whereas result
// columns count from 0.
void bindText(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string column(sqlite3_stmt* s, int index) {
  // The text is fetched before its byte count, so that the count belongs to the UTF-8 form. SQL
  // NULL becomes "".
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, index))) : "";
}

}  // namespace

std::string addressKey(std::string_view address) {
  std::string key(address);
  // "0xAbC" becomes "0xabc". The lambda takes unsigned char because tolower is undefined for
  // negative values. The text is not checked to be an address, and rotation_check.cpp uses this
  // for hashes and topics too.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

ServiceStore::ServiceStore(const std::string& path) {
  // Created owner-only before SQLite opens it: the file holds every wallet's Shard B key.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    if (fd >= 0) ::close(fd);
    throw StoreError("Cannot open " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite may return a handle even when opening fails. Its message is copied before the close
    // that releases it, and closing a null handle does nothing.
    std::string cause = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw StoreError("Cannot open " + path + ": " + cause);
  }
  // Waits up to 5 seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  char* error = nullptr;
  // The || stops at the first failure, so `error` holds at most one message, which must be
  // released with sqlite3_free.
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, &error) != SQLITE_OK ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string cause = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    sqlite3_close(db_);
    throw StoreError("Cannot open " + path + ": " + cause);
  }
  // Fails with "duplicate column name" on every store that has it already.
  sqlite3_exec(db_, kAddRecoveryHash, nullptr, nullptr, nullptr);
}

ServiceStore::~ServiceStore() {
  sqlite3_close(db_);
}

// Binds the texts first and the numbers after them, whatever their order in the call's SQL. With
// plain ? marks the text placeholders must therefore come first; otherwise number them, as
// markRecovered does. A statement that returns a row counts as a failure here.
void ServiceStore::exec(const char* sql, std::initializer_list<std::string_view> text,
                        std::initializer_list<std::int64_t> numbers) const {
  Statement s = prepare(db_, sql);
  int index = 1;
  for (auto t : text) bindText(s.get(), index++, t);
  for (auto n : numbers) sqlite3_bind_int64(s.get(), index++, n);
  if (sqlite3_step(s.get()) != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db_));
}

// Columns left out of the INSERT take their schema defaults, so TOTP and recovery values in the
// record are not written. Just the wallet's own address is lower-cased; the shard addresses keep
// their spelling.
void ServiceStore::addWallet(const WalletRecord& r) {
  exec(
      "INSERT INTO wallets (address, shard_a, shard_b_key, shard_c, api_key) "
      "VALUES (?, ?, ?, ?, ?)",
      {addressKey(r.address), r.shardAAddress, r.shardB.privateKey().reveal(), r.shardCAddress,
       r.apiKey});
}

// keyHash is stored as given and may be "", which marks a registration made without an idempotency
// key.
void ServiceStore::addRegistration(std::string_view shardA, std::string_view shardC,
                                   std::string_view keyHash, std::string_view address) {
  exec("INSERT INTO registrations (shard_a, shard_c, key_hash, address) VALUES (?, ?, ?, ?)",
       {addressKey(shardA), addressKey(shardC), keyHash, addressKey(address)});
}

std::optional<Registration> ServiceStore::findRegistration(std::string_view shardA,
                                                           std::string_view shardC) const {
  Statement s = prepare(db_,
                        "SELECT key_hash, address FROM registrations WHERE shard_a = ? AND "
                        "shard_c = ?");
  bindText(s.get(), 1, addressKey(shardA));
  bindText(s.get(), 2, addressKey(shardC));
  // The pair is the primary key, so one step settles it: a row, nothing, or an error.
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw StoreError(sqlite3_errmsg(db_));
  return Registration{.keyHash = column(s.get(), 0), .address = column(s.get(), 1)};
}

std::optional<WalletRecord> ServiceStore::findWallet(std::string_view address) const {
  Statement s = prepare(db_,
                        "SELECT address, shard_a, shard_b_key, shard_c, api_key, totp_pending, "
                        "totp_secret, recovered_at, credential_taken, totp_last_step, "
                        "recovery_user_op_hash "
                        "FROM wallets WHERE address = ?");
  bindText(s.get(), 1, addressKey(address));
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw StoreError(sqlite3_errmsg(db_));
  wallet::SecretText key(column(s.get(), 2));
  // The column numbers follow the SELECT list from 0, so a column inserted in its middle shifts
  // those after it, including the 2 used for the key above.
  return WalletRecord{.address = column(s.get(), 0),
                      .shardAAddress = column(s.get(), 1),
                      .shardB = wallet::ShardKey::fromPrivateKey(key.reveal(), "cosigner"),
                      .shardCAddress = column(s.get(), 3),
                      .apiKey = column(s.get(), 4),
                      .totpPending = column(s.get(), 5),
                      .totpSecret = column(s.get(), 6),
                      .recoveredAt = sqlite3_column_int64(s.get(), 7),
                      .credentialTaken = sqlite3_column_int(s.get(), 8) != 0,
                      .totpLastStep = sqlite3_column_int64(s.get(), 9),
                      .recoveryUserOpHash = column(s.get(), 10)};
}

void ServiceStore::setPendingTotp(std::string_view address, std::string_view secret) {
  exec("UPDATE wallets SET totp_pending = ? WHERE address = ?", {secret, addressKey(address)});
}

void ServiceStore::confirmTotp(std::string_view address) {
  // The right-hand sides see the row as it was, so one statement can move the secret and clear its
  // source. The condition on totp_pending keeps a repeated call from overwriting the confirmed
  // secret with "".
  exec(
      "UPDATE wallets SET totp_secret = totp_pending, totp_pending = '' "
      "WHERE address = ? AND totp_pending != ''",
      {addressKey(address)});
}

void ServiceStore::markRecovered(std::string_view address, std::time_t now, std::int64_t step,
                                 std::string_view userOpHash) {
  // Numbered parameters are needed because exec binds both texts before the numbers: ?1 address,
  // ?2 hash, ?3 time, ?4 step. Setting them in one statement keeps the cleared credential_taken
  // flag tied to the new operation, never to the previous one.
  exec(
      "UPDATE wallets SET credential_taken = 0, recovery_user_op_hash = ?2, recovered_at = ?3, "
      "totp_last_step = ?4 WHERE address = ?1",
      {addressKey(address), userOpHash}, {static_cast<std::int64_t>(now), step});
}

void ServiceStore::markCredentialTaken(std::string_view address) {
  exec("UPDATE wallets SET credential_taken = 1 WHERE address = ?", {addressKey(address)});
}

void ServiceStore::setApiKey(std::string_view address, std::string_view apiKey) {
  exec("UPDATE wallets SET api_key = ? WHERE address = ?", {apiKey, addressKey(address)});
}

}  // namespace varkesto::devstack
