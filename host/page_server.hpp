#pragma once
// Answers the web view's requests under the app's URI scheme from the stored page files.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/stored_files.hpp"

namespace varkesto::host {

/// A request the stored files cannot answer; the message is "asset not found: {path}".
class AssetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A decompressed file and the content type it is served with.
struct ServedFile {
  std::string contentType;
  std::string bytes;
};

/// Resolves a request path: drops one trailing "/", decodes percent-escapes, then tries the path,
/// path + ".html", path + "/index.html" and finally "index.html". The content type comes from the
/// bytes when they name a known binary or HTML format (not tried for ".svg"), else from the
/// requested path's extension, else HTML. Throws AssetError when even "index.html" is missing and
/// std::runtime_error when stored bytes do not decompress.
ServedFile servePath(std::string_view requestPath, std::span<const StoredFile> files);

/// Decodes RFC 7932 Brotli data; throws std::runtime_error on corrupt input.
std::string brotliDecompress(std::span<const unsigned char> compressed);

/// The content type a file's leading bytes identify, or "" when they name no known format.
std::string_view sniffContentType(std::string_view bytes);

/// The content type for a path's extension, or "" when the extension is not known.
std::string_view contentTypeForExtension(std::string_view path);

}  // namespace varkesto::host
