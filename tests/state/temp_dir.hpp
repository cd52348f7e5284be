#pragma once
// A fresh directory for one test (or one fuzz run), removed with everything in it at the end.
// Header only, so builds without the test libraries (bench, fuzz) use it too.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace varkesto::testing {

class TempDir {
 public:
  /// Makes `base`/varkesto-XXXXXX; fails with std::system_error when it cannot.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "varkesto-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  /// The directory, which exists until the destructor.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace varkesto::testing
