#pragma once
// Files stored inside the program at build time.

#include <cstddef>
#include <span>
#include <string_view>

namespace varkesto::host {

/// One stored file: its absolute path ("/index.html") and its stored bytes.
struct StoredFile {
  std::string_view path;
  std::span<const unsigned char> bytes;
};

/// The page build, each file Brotli-compressed (RFC 7932), keyed by absolute path.
std::span<const StoredFile> pageFiles();

/// The window icon: one uncompressed 32 x 32 RGBA PNG.
std::span<const StoredFile> iconFiles();

}  // namespace varkesto::host
