#pragma once
// A temporary HOME for vault tests; XDG_DATA_HOME is unset unless a test sets it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace varkesto::host {

class TempHome {
 public:
  TempHome() {
    char templ[] = "/tmp/varkesto-home-XXXXXX";
    path_ = ::mkdtemp(templ);
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  ~TempHome() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path vaultDir() const { return path_ / ".local/share/com.varkesto.desktop"; }
  std::filesystem::path vaultFile() const { return vaultDir() / "shard_a.vault"; }
  void write(const std::filesystem::path& file, const std::string& bytes) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace varkesto::host
