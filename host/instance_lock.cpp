#include "host/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
  std::filesystem::create_directories(directory, ec);
  const auto file = directory / "instance.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(file.string() + ": " + std::strerror(errno));
  // flock dies with the process, so a crashed copy never leaves the directory locked.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err == EWOULDBLOCK ? "" : file.string() + ": " + std::strerror(err));
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string alreadyRunningMessage(const std::filesystem::path& directory) {
  return "VARKESTO is already running with the data directory " + directory.string() +
         ". Close it before starting another copy.";
}

}  // namespace varkesto::host
