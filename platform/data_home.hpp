#pragma once
// Where the program keeps its files: the XDG data home and the app's directory in it.
#include <filesystem>

namespace varkesto::platform {

/// The application identifier; names the per-user data directory.
inline constexpr const char* kAppId = "com.varkesto.desktop";

/// The XDG data home: `xdgDataHome` when it is absolute, else the home directory joined with
/// ".local/share"; the home directory is `home` when set and not empty, else the password
/// database's entry for this user. Empty when no home is known. Arguments are the environment's.
std::filesystem::path dataHomeFor(const char* xdgDataHome, const char* home);

/// dataHomeFor(getenv("XDG_DATA_HOME"), getenv("HOME")).
std::filesystem::path dataHome();

}  // namespace varkesto::platform
