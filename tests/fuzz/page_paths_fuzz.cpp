// Request paths of the page scheme: any path is answered from the stored files (index.html at
// worst) and never from outside them.
#include "host/page_server.hpp"
#include "host/stored_files.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  std::string_view path(reinterpret_cast<const char*>(data), size);
  try {
    auto served = host::servePath(path, host::pageFiles());
    if (served.contentType.empty()) fuzz::broken("no content type");
  } catch (const host::AssetError&) {
    fuzz::broken("index.html is stored");
  }
  (void)host::sniffContentType(path);
  (void)host::contentTypeForExtension(path);
  return 0;
}
