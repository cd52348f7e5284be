#pragma once
// A temporary HOME for vault tests; XDG_DATA_HOME is unset unless a test sets it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/state/temp_dir.hpp"

namespace varkesto::host {

class TempHome {
 public:
  TempHome() {
    setenv("HOME", path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path vaultDir() const { return path() / ".local/share/com.varkesto.desktop"; }
  std::filesystem::path vaultFile() const { return vaultDir() / "shard_a.vault"; }
  void write(const std::filesystem::path& file, const std::string& bytes) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  testing::TempDir dir_;
};

}  // namespace varkesto::host
