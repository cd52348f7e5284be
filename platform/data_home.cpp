/*
 * Resolves the data directory by fallback: an absolute XDG value wins, then HOME, and the password
 * database is read only when HOME is unset or empty.
 */
#include "platform/data_home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace varkesto::platform {
namespace {

std::string passwordHome() {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry also returns 0, so found must be checked; pw_dir points into buffer and is
  // copied on return.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return {};
  return found->pw_dir;
}

}  // namespace

std::filesystem::path dataHomeFor(const char* xdgDataHome, const char* home) {
  if (xdgDataHome && xdgDataHome[0] == '/') return xdgDataHome;
  const std::string dir = home && home[0] ? std::string(home) : passwordHome();
  if (dir.empty()) return {};
  return std::filesystem::path(dir) / ".local/share";
}

std::filesystem::path dataHome() {
  return dataHomeFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace varkesto::platform
