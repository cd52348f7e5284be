#pragma once
// One program per data directory: an exclusive lock on a file in it, held for the process's
// life. It holds where the session bus does not (no bus, another session, another machine
// sharing the home).
#include <filesystem>
#include <optional>
#include <string>

namespace varkesto::host {

class InstanceLock {
 public:
  /// Takes the lock on `directory`/"instance.lock" (created 0600 with its directory); nullopt
  /// when another process holds it. A lock that cannot be taken for another reason (no data
  /// directory, unwritable) is nullopt too, with `why` naming the cause.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& directory,
                                             std::string* why = nullptr);
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

/// The session-bus name of the copy on `directory`: "com.varkesto.desktop" for the home's usual
/// data directory (`usual`), which the desktop entry and notifications know the program by; for
/// any other, "com.varkesto.desktop.d" and 16 hex digits of the SHA-256 of its canonical path,
/// so copies on two data directories never take each other's starts.
std::string applicationId(const std::filesystem::path& directory,
                          const std::filesystem::path& usual);

/// The refusal of a second copy: "VARKESTO is already running with the data directory {dir}.
/// Close it before starting another copy."
std::string alreadyRunningMessage(const std::filesystem::path& directory);

}  // namespace varkesto::host
