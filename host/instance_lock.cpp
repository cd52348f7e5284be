/*
 * Keeps a second copy of the program off a data directory by locking a file in it, and derives
 * from that directory the application id and the refusal text. The lock lasts as long as the
 * InstanceLock that owns the descriptor.
 */
#include "host/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

namespace varkesto::host {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& directory,
                                                  std::string* why) {
  auto fail = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (directory.empty()) return fail("no data directory is known");
  std::error_code ec;
  // The error code is not examined: if the directory could not be made, open() below fails and
  // supplies the reason.
  std::filesystem::create_directories(directory, ec);
  const auto file = directory / "instance.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(file.string() + ": " + std::strerror(errno));
  // flock dies with the process, so a crashed copy never leaves the directory locked.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    // An empty reason marks a lock held elsewhere; other failures carry a text.
    return fail(err == EWOULDBLOCK ? "" : file.string() + ": " + std::strerror(err));
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  // A moved-from lock holds -1 and releases nothing.
  if (fd_ >= 0) ::close(fd_);
}

std::string applicationId(const std::filesystem::path& directory,
                          const std::filesystem::path& usual) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(directory, ec);
  const auto path = ec ? directory.lexically_normal() : canonical;
  if (path == std::filesystem::weakly_canonical(usual, ec) && !ec) return "com.varkesto.desktop";
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), -1);
  // The "d" keeps the last element from starting with a digit, which application ids do not allow.
  std::string id = "com.varkesto.desktop.d" + std::string(sum, 16);
  g_free(sum);
  return id;
}

std::string alreadyRunningMessage(const std::filesystem::path& directory) {
  return "VARKESTO is already running with the data directory " + directory.string() +
         ". Close it before starting another copy.";
}

}  // namespace varkesto::host
