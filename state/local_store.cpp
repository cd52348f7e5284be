#include "state/local_store.hpp"

#include "platform/data_home.hpp"
#include "state/sqlite_statement.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace varkesto::state {
namespace {

constexpr const char* kReadFailure = "Failed to read local store: ";
constexpr const char* kWriteFailure = "Failed to write local store: ";
// Two running copies share the file; a writer waits this long for the other's lock.
constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kSetup =
    // A value written over is overwritten on disk too, not left in a free page: the api key of an
    // earlier version was kept here in the clear.
    "PRAGMA journal_mode=WAL; PRAGMA secure_delete=ON; CREATE TABLE IF NOT EXISTS store (key TEXT "
    "PRIMARY KEY NOT NULL, "
    "value TEXT NOT NULL) WITHOUT ROWID; "
    // One row per history record: `place` orders a wallet's list (larger is newer), `at` is the
    // record's time when it has a readable one.
    "CREATE TABLE IF NOT EXISTS history (wallet TEXT NOT NULL, id TEXT NOT NULL, place REAL NOT "
    "NULL, at REAL, record TEXT NOT NULL, PRIMARY KEY (wallet, id)) WITHOUT ROWID; "
    "CREATE INDEX IF NOT EXISTS history_order ON history (wallet, place, at)";

}  // namespace

std::filesystem::path dataDirectoryFor(const char* xdgDataHome, const char* home) {
  const std::filesystem::path dataHome = platform::dataHomeFor(xdgDataHome, home);
  return dataHome.empty() ? dataHome : dataHome / platform::kAppId;
}

std::filesystem::path defaultDataDirectory() {
  return dataDirectoryFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

LocalStore::LocalStore(std::filesystem::path directory)
    : directory_(std::move(directory)), file_(directory_ / "local_store.db") {}

LocalStore::~LocalStore() {
  sqlite3_close_v2(db_);
}

sqlite3* LocalStore::open(std::string_view failure) {
  if (db_) return db_;
  if (directory_.empty()) throw StateError(std::string(failure) + "no data directory is known");
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  // The store holds the api key (and Shard A outside the host): owner-only from the first byte.
  // SQLite gives its -wal and -shm files the database file's mode.
  int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw StateError(std::string(failure) + "cannot open " + file_.string() + ": " +
                     std::generic_category().message(errno));
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A corrupt file shows itself here, at its first read; it is left as it is. While another
  // copy is switching a new file to WAL, SQLite answers busy without calling the busy handler,
  // so the setup itself waits and tries again.
  if (rc == SQLITE_OK)
    for (int waited = 0;
         (rc = sqlite3_exec(db, kSetup, nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
         waited < kBusyTimeoutMs;
         waited += 10)
      usleep(10000);
  if (rc != SQLITE_OK) {
    std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw StateError(std::string(failure) + file_.string() + ": " + reason);
  }
  db_ = db;
  return db_;
}

void LocalStore::refuseIfFaulted(Operation op, std::string_view key,
                                 std::string_view failure) const {
  if (faultHook_ && faultHook_(op, key)) throw StateError(std::string(failure) + "storage refused");
}

std::optional<std::string> LocalStore::get(std::string_view key) {
  refuseIfFaulted(Operation::Get, key, kReadFailure);
  sqlite3* db = open(kReadFailure);
  Statement s = prepare(db, "SELECT value FROM store WHERE key = ?1", kReadFailure);
  bindText(db, s.get(), 1, key, kReadFailure);
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw StateError(kReadFailure + std::string(sqlite3_errmsg(db)));
  return columnText(s.get(), 0);
}

void LocalStore::write(Operation op, std::string_view key, const char* sql,
                       std::optional<std::string_view> value) {
  refuseIfFaulted(op, key, kWriteFailure);
  sqlite3* db = open(kWriteFailure);
  Statement s = prepare(db, sql, kWriteFailure);
  bindText(db, s.get(), 1, key, kWriteFailure);
  if (value) bindText(db, s.get(), 2, *value, kWriteFailure);
  if (sqlite3_step(s.get()) != SQLITE_DONE)
    throw StateError(kWriteFailure + std::string(sqlite3_errmsg(db)));
}

void LocalStore::set(std::string_view key, std::string_view value) {
  write(Operation::Set, key,
        "INSERT INTO store (key, value) VALUES (?1, ?2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        value);
}

void LocalStore::remove(std::string_view key) {
  write(Operation::Remove, key, "DELETE FROM store WHERE key = ?1", std::nullopt);
}

void LocalStore::checkpoint() {
  refuseIfFaulted(Operation::Set, {}, kWriteFailure);
  sqlite3* db = open(kWriteFailure);
  if (sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw StateError(kWriteFailure + std::string(sqlite3_errmsg(db)));
}

void LocalStore::clear() {
  refuseIfFaulted(Operation::Clear, {}, kWriteFailure);
  sqlite3* db = open(kWriteFailure);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM store; DELETE FROM history; COMMIT", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    std::string reason = sqlite3_errmsg(db);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw StateError(kWriteFailure + reason);
  }
}

void LocalStore::update(
    std::string_view key,
    const std::function<std::optional<std::string>(std::optional<std::string>)>& change) {
  transaction(key, [&](sqlite3*) {
    std::optional<std::string> next = change(get(key));
    if (next) set(key, *next);
  });
}

void LocalStore::transaction(std::string_view key, const std::function<void(sqlite3*)>& work) {
  refuseIfFaulted(Operation::Set, key, kWriteFailure);
  sqlite3* db = open(kWriteFailure);
  // IMMEDIATE takes the write lock before the read: another copy waits (busy timeout) instead of
  // reading the same old value.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw StateError(kWriteFailure + std::string(sqlite3_errmsg(db)));
  try {
    work(db);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw StateError(kWriteFailure + std::string(sqlite3_errmsg(db)));
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void LocalStore::read(std::string_view key, const std::function<void(sqlite3*)>& work) {
  refuseIfFaulted(Operation::Get, key, kReadFailure);
  work(open(kReadFailure));
}

namespace {

std::optional<std::string> guardedGet(LocalStore& store, std::string_view key) {
  try {
    auto value = store.get(key);
    if (value && value->empty()) return std::nullopt;
    return value;
  } catch (const StateError&) {
    return std::nullopt;
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

double readEthPrice(LocalStore& store) {
  auto text = guardedGet(store, kEthPriceKey);
  if (!text) return kDefaultEthPrice;
  std::string_view number = trimmed(*text);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(value))
    return std::nan("");
  return value;
}

std::optional<std::int64_t> readEthPriceTime(LocalStore& store) {
  auto text = guardedGet(store, kEthPriceTimeKey);
  if (!text) return 0;
  std::string_view number = trimmed(*text);
  bool negative = !number.empty() && number.front() == '-';
  if (!number.empty() && (number.front() == '-' || number.front() == '+')) number.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end == number.data() || ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::uint64_t> readStoredBlock(LocalStore& store, std::string_view key) {
  try {
    auto text = store.get(key);
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t block = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), block);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return block;
  } catch (const StateError&) {
    return std::nullopt;
  }
}

bool readTotpEnrolled(LocalStore& store) {
  return guardedGet(store, kTotpEnrolledKey) == "true";
}

std::string priceText(double price) {
  // Plain decimal digits, never an exponent ("1e-07"), whatever the feed's value.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, price, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

void storeEthPrice(LocalStore& store, double usd, std::int64_t at) {
  try {
    store.set(kEthPriceKey, priceText(usd));
    store.set(kEthPriceTimeKey, std::to_string(at));
  } catch (const StateError&) {
  }
}

}  // namespace varkesto::state
