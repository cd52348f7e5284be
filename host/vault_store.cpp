/*
 * Stores the device key, a pending key, the wrapped data key and dated archives as files in one
 * per-user directory. The methods keep no state, so they resolve the directory through storagePath
 * and ask the file system anew. Loads share readKeyFile, which trims the text and treats a blank
 * file as absent. The vault and the wrapped key are replaced through replaceFile, which renames a
 * finished temporary file into place, while the pending slot is created only when free. Archives
 * are hard links, which that rename leaves untouched.
 */
#include "host/vault_store.hpp"

#include "platform/data_home.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace varkesto::host {
namespace {

constexpr const char* kVaultName = "shard_a.vault";
// The new device key of a recovery whose outcome is not known yet.
constexpr const char* kPendingName = "shard_a.pending.vault";
constexpr const char* kTempPrefix = ".shard_a.vault.tmp-";
// The wrapped data key: no secret without the password, but the vault is nothing without it.
constexpr const char* kVaultKeyName = "vault.key";
constexpr const char* kVaultKeyTempPrefix = ".vault.key.tmp-";

std::string osError(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

[[noreturn]] void fail(const char* what, int err) {
  throw VaultError(what + osError(err));
}

std::filesystem::path vaultFile() {
  return VaultStore().storagePath() / kVaultName;
}

// Decodes one UTF-8 sequence at `s[i]`; returns its length, or 0 when it is not valid UTF-8.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
  // A stray continuation byte gives 0, as does a sequence cut off by the end of the text.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3f);
  }
  // The smallest code point each length may carry, indexed by length: C0 80 decodes to 0, below
  // 0x80, and is refused as overlong. Surrogates and values past U+10FFFF are refused as well.
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// Unicode White_Space.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Walks whole code points, so a cut never lands inside one, and checks the entire text even after
// the key has been found. For " \tab c\n" first becomes 2 and end 6, which keeps "ab c" with its
// inner space. Text of white space alone gives an empty string.
std::string trimValidUtf8(const std::string& text) {
  std::size_t first = std::string::npos, end = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8Length(text, i, cp);
    if (n == 0)
      throw VaultError("Failed to read keystore file: stream did not contain valid UTF-8");
    if (!isWhiteSpace(cp)) {
      if (first == std::string::npos) first = i;
      end = i + n;
    }
    i += n;
  }
  return first == std::string::npos ? std::string() : text.substr(first, end - first);
}

// write may take only part: of 10 bytes with 4 taken, the loop goes on with the last 6. An
// interrupted call is tried again, and a result of 0 counts as failure rather than looping
// forever.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Temporary files a killed save left behind hold a key; they go with the vault.
void removeLeftoverTemps(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* entry = ::readdir(d))
    if (std::strncmp(entry->d_name, kTempPrefix, std::strlen(kTempPrefix)) == 0)
      ::unlink((dir / entry->d_name).c_str());
  ::closedir(d);
}

// The trimmed key text of `file`; nullopt when there is none. Fails with `failure` + {e}.
std::optional<std::string> readKeyFile(const std::filesystem::path& file, const char* failure) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(failure, errno);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      fail(failure, err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string key;
  try {
    // trimValidUtf8 always names the keystore file in its error, so it is caught here and thrown
    // again under the caller's own prefix; the raw text is overwritten first.
    key = trimValidUtf8(text);
  } catch (const VaultError&) {
    std::fill(text.begin(), text.end(), '\0');
    throw VaultError(std::string(failure) + "stream did not contain valid UTF-8");
  }
  std::fill(text.begin(), text.end(), '\0');
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace

// Creates the directory on first use, so even a query such as hasShardA may leave an empty one
// behind. An empty base is refused here, since joining it would give a path relative to the
// working directory.
std::filesystem::path VaultStore::storagePath() const {
  const std::filesystem::path base = platform::dataHome();
  if (base.empty()) throw VaultError("Failed to resolve app data directory: unknown path");
  const std::filesystem::path dir = base / platform::kAppId;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw VaultError("Failed to create storage directory: " + osError(ec.value()));
  }
  return dir;
}

bool VaultStore::hasShardA() const {
  struct stat st {};
  return ::stat(vaultFile().c_str(), &st) == 0;
}

std::optional<std::string> VaultStore::loadShardA() const {
  return readKeyFile(vaultFile(), "Failed to read keystore file: ");
}

std::optional<std::string> VaultStore::loadPendingShardA() const {
  return readKeyFile(storagePath() / kPendingName, "Failed to read pending keystore file: ");
}

void VaultStore::savePendingShardA(std::string_view key) const {
  const std::filesystem::path file = storagePath() / kPendingName;
  // Never written over: a pending key may already be the account's Shard A on chain.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("Failed to open pending keystore file: ", errno);
  // Success needs all three in this order: bytes written, flushed, and closed without error. On
  // failure the new file is unlinked, because a leftover would make a later O_EXCL open fail with
  // EEXIST.
  if (!writeAll(fd, key) || ::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(file.c_str());
    fail("Failed to write pending keystore file: ", err);
  }
  if (const int dirFd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

bool VaultStore::deletePendingShardA() const {
  const std::filesystem::path file = storagePath() / kPendingName;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  if (::unlink(file.c_str()) != 0) fail("Failed to remove pending keystore file: ", errno);
  return true;
}

namespace {

// Replaces `file` with exactly `bytes`: a temporary file in its directory, flushed and renamed
// over it, then the directory flushed, so a crash leaves the old content or the new.
void replaceFile(const std::filesystem::path& dir, const std::filesystem::path& file,
                 const char* tempPrefix, std::string_view bytes, const char* openFailure,
                 const char* writeFailure) {
  std::string_view key = bytes;

  // A vault that could not be opened for writing stays refused, as an in-place write would be.
  struct stat old {};
  const bool exists = ::stat(file.c_str(), &old) == 0;
  if (exists) {
    // rename needs write permission on the directory, not on the file, so without this probe a
    // read-only vault would be replaced all the same.
    const int probe = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) fail(openFailure, errno);
    ::close(probe);
  }

  // The temporary file sits beside its target because rename works only within one file system;
  // mkostemp replaces the six X characters in place and so needs a writable string.
  std::string temp = (dir / tempPrefix).string() + "XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) fail(openFailure, errno);
  if (exists) {
    ::fchmod(fd, old.st_mode & 07777);
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; the mode alone then carries over.
    }
  }
  // Handles a failed write or flush: err is taken before close and unlink can change errno, and
  // fail throws, so nothing after the call runs.
  const auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    fail(writeFailure, err);
  };
  if (!writeAll(fd, key) || ::fsync(fd) != 0) abandon(errno);
  // A failed close must not reach abandon, which would close the same descriptor number a second
  // time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail(writeFailure, err);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail(writeFailure, err);
  }
  // Make the rename itself durable.
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

void VaultStore::saveShardA(std::string_view key) const {
  const std::filesystem::path dir = storagePath();
  replaceFile(dir, dir / kVaultName, kTempPrefix, key,
              "Failed to open keystore file: ", "Failed to write keystore file: ");
}

std::optional<std::string> VaultStore::loadVaultKey() const {
  return readKeyFile(storagePath() / kVaultKeyName, "Failed to read vault key file: ");
}

void VaultStore::saveVaultKey(std::string_view wrapped) const {
  const std::filesystem::path dir = storagePath();
  replaceFile(dir, dir / kVaultKeyName, kVaultKeyTempPrefix, wrapped,
              "Failed to open vault key file: ", "Failed to write vault key file: ");
}

bool VaultStore::archiveShardA() const {
  const std::filesystem::path dir = storagePath();
  struct stat st {};
  if (::stat((dir / kVaultName).c_str(), &st) != 0) return false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // link refuses an existing name with EEXIST, so the loop tries the next number instead of
  // overwriting: a second archive at 1700000000000 ms becomes 1700000000000-1.
  for (int n = 0;; ++n) {
    std::string stamp = std::to_string(ms);
    if (n) stamp.append("-").append(std::to_string(n));
    const auto archived = dir / ("shard_a.archived-" + stamp + ".vault");
    if (::link((dir / kVaultName).c_str(), archived.c_str()) != 0) {
      if (errno == EEXIST) continue;
      fail("Failed to archive keystore file: ", errno);
    }
    // The wrapped key takes the stamp the vault link just won, which is how listArchived pairs the
    // two. Having no vault.key is not an error.
    const auto key = dir / kVaultKeyName;
    if (::stat(key.c_str(), &st) == 0 &&
        ::link(key.c_str(), (dir / ("vault.key.archived-" + stamp)).c_str()) != 0)
      fail("Failed to archive keystore file: ", errno);
    break;
  }
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

namespace {

// archiveShardA spells the same prefix and suffix out in its own literals; change them together,
// or listArchived no longer finds new archives.
constexpr std::string_view kArchivePrefix = "shard_a.archived-";
constexpr std::string_view kArchiveSuffix = ".vault";

// "{ms}" or "{ms}-{n}": only what archiveShardA names, so an id never leaves the directory.
bool isArchiveStamp(std::string_view id) {
  const auto dash = id.find('-');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 20 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Without a dash, substr(0, npos) is the whole id. 1700000000000-2 passes; "17-" has an empty
  // second part, and "1-2-3" leaves a dash in it, so both fail.
  return digits(id.substr(0, dash)) &&
         (dash == std::string_view::npos || digits(id.substr(dash + 1)));
}

void syncDirectory(const std::filesystem::path& dir) {
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

std::vector<VaultStore::Archived> VaultStore::listArchived() const {
  const std::filesystem::path dir = storagePath();
  std::vector<std::string> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first: it keeps the suffix offset from wrapping below zero and demands
    // at least one character between the 17 of the prefix and the 6 of the suffix.
    if (name.size() <= kArchivePrefix.size() + kArchiveSuffix.size() ||
        name.compare(0, kArchivePrefix.size(), kArchivePrefix) != 0 ||
        name.compare(name.size() - kArchiveSuffix.size(), kArchiveSuffix.size(), kArchiveSuffix) !=
            0)
      continue;
    std::string id = name.substr(kArchivePrefix.size(),
                                 name.size() - kArchivePrefix.size() - kArchiveSuffix.size());
    if (isArchiveStamp(id)) ids.push_back(std::move(id));
  }
  if (error) fail("Failed to read keystore file: ", error.value());
  // Oldest first: by the time, then by the number that keeps two of one millisecond apart.
  auto order = [](const std::string& id) {
    // Compared as numbers, since as text a -10 would sort before -2; an id without a dash counts
    // as number 0 and so precedes its -1.
    const auto dash = id.find('-');
    return std::pair(std::stoull(id.substr(0, dash)),
                     dash == std::string::npos ? 0ULL : std::stoull(id.substr(dash + 1)));
  };
  std::sort(ids.begin(), ids.end(),
            [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
  std::vector<Archived> archives;
  for (auto& id : ids) {
    auto key = readKeyFile(dir / (std::string(kArchivePrefix) + id + std::string(kArchiveSuffix)),
                           "Failed to read keystore file: ");
    if (!key) continue;
    // The id is still needed for this name, so it is moved into the result only afterwards.
    auto wrapped =
        readKeyFile(dir / ("vault.key.archived-" + id), "Failed to read keystore file: ");
    archives.push_back({std::move(id), std::move(*key), std::move(wrapped)});
  }
  return archives;
}

bool VaultStore::deleteArchived(std::string_view id) const {
  if (!isArchiveStamp(id)) throw VaultError("Failed to remove keystore file: not an archive name");
  const std::filesystem::path dir = storagePath();
  const std::string stamp(id);
  const auto vault = dir / (std::string(kArchivePrefix) + stamp + std::string(kArchiveSuffix));
  // The key file goes first, and its absence alone decides the false result; a missing wrapped key
  // is accepted below.
  if (::unlink(vault.c_str()) != 0) {
    if (errno == ENOENT) return false;
    fail("Failed to remove keystore file: ", errno);
  }
  const auto key = dir / ("vault.key.archived-" + stamp);
  if (::unlink(key.c_str()) != 0 && errno != ENOENT)
    fail("Failed to remove keystore file: ", errno);
  syncDirectory(dir);
  return true;
}

// Removes only the vault and its temporary files; vault.key, the pending slot and the archives
// stay.
bool VaultStore::deleteShardA() const {
  const std::filesystem::path dir = storagePath();
  const std::filesystem::path file = dir / kVaultName;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  if (::unlink(file.c_str()) != 0) fail("Failed to remove keystore file: ", errno);
  removeLeftoverTemps(dir);
  return true;
}

}  // namespace varkesto::host
