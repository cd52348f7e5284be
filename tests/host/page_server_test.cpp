/*
 * Checks how servePath turns a request path into a stored file, its unpacked bytes and its content
 * type. Most tests build their own list of brotli-packed files, so each expected body is known
 * exactly; the last one uses the list from pageFiles(). An unknown path is answered with the index
 * page, and only when that is not stored either does the call fail with AssetError.
 */
#include "host/page_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace varkesto::host {
namespace {

std::vector<unsigned char> brotli(std::string_view raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  // size goes in as the room available and comes back as the length written, so the buffer is cut
  // to it afterwards.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!doctype html><title>VARKESTO Desktop</title>";
// Starts with the eight signature bytes of a PNG file, enough to tell the type from the content;
// "rest" is only filler.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// files is built from blobs, and members are initialised in the order they are declared, so blobs
// has to stay first.
struct Fixture {
  std::vector<std::vector<unsigned char>> blobs{
      brotli(kIndex), brotli("body{}"),       brotli("export{}"),         brotli(kPng),
      brotli(kSvg),   brotli("<p>about</p>"), brotli("<html>docs</html>")};
  std::vector<StoredFile> files{
      {"/index.html", blobs[0]},        {"/assets/index-1.css", blobs[1]},
      {"/assets/index-1.js", blobs[2]}, {"/logo.png", blobs[3]},
      {"/icon.svg", blobs[4]},          {"/about.html", blobs[5]},
      {"/docs/index.html", blobs[6]},   {"/my file.css", blobs[1]},
  };
};

TEST(page_server, resolves_request_paths) {
  struct Case {
    const char* request;
    std::string body;
    const char* type;
  };
  // Besides exact names, a path may leave out ".html" (/about) or "/index.html" (/docs), and
  // percent escapes are decoded first: %6c is "l", so /%6cogo.png finds /logo.png.
  const Case cases[] = {
      {"/", kIndex, "text/html"},
      {"", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/wallet", kIndex, "text/html"},
      {"/assets/missing.js", kIndex, "text/html"},  // the fallback's bytes are HTML
      {"/assets/index-1.css", "body{}", "text/css"},
      {"/assets/index-1.css/", "body{}", "text/css"},  // one trailing "/" dropped
      {"/assets/index-1.js", "export{}", "text/javascript"},
      {"/logo.png", kPng, "image/png"},
      {"/icon.svg", kSvg, "image/svg+xml"},
      {"/about", "<p>about</p>", "text/html"},
      {"/docs", "<html>docs</html>", "text/html"},
      {"/docs/", "<html>docs</html>", "text/html"},
      {"/my%20file.css", "body{}", "text/css"},
      {"/%6cogo.png", kPng, "image/png"},
  };
  Fixture f;
  for (const auto& c : cases) {
    const ServedFile served = servePath(c.request, f.files);
    EXPECT_EQ(served.bytes, c.body) << c.request;
    EXPECT_EQ(served.contentType, c.type) << c.request;
  }
}

TEST(page_server, content_type_from_bytes_wins_over_extension) {
  Fixture f;
  // The second entry holds PNG bytes under a .css name, so the two ways of finding the type
  // disagree and the bytes must decide.
  std::vector<StoredFile> files{{"/index.html", f.blobs[0]}, {"/picture.css", f.blobs[3]}};
  EXPECT_EQ(servePath("/picture.css", files).contentType, "image/png");
}

TEST(page_server, missing_index_is_an_error_naming_the_path) {
  Fixture f;
  std::vector<StoredFile> files{{"/logo.png", f.blobs[3]}};
  try {
    servePath("/nothing/here", files);
    FAIL() << "served a file that is not stored";
  } catch (const AssetError& e) {
    // The text names the path that was asked for, without its leading slash, and not the index
    // page that was tried in its place.
    EXPECT_STREQ(e.what(), "asset not found: nothing/here");
  }
  EXPECT_THROW(servePath("/", {}), AssetError);
}

TEST(page_server, corrupt_stored_bytes_fail) {
  // These bytes are no valid brotli stream. The path itself is found, so the error has to come
  // from unpacking.
  const std::vector<unsigned char> junk{0xff, 0x00, 0x12, 0x34};
  std::vector<StoredFile> files{{"/index.html", junk}};
  EXPECT_THROW(servePath("/", files), std::runtime_error);
}

TEST(page_server, stored_page_has_its_fixed_files) {
  for (const char* path : {"/", "/logo.png", "/rh-icon.png", "/usdg_logo.png", "/eth.jpeg"})
    EXPECT_NO_THROW(servePath(path, pageFiles())) << path;
  // This type also shows that the picture itself is stored, since the index page served in its
  // place would be text/html.
  EXPECT_EQ(servePath("/eth.jpeg", pageFiles()).contentType, "image/jpeg");
  EXPECT_NE(servePath("/", pageFiles()).bytes.find("<title>VARKESTO Desktop</title>"),
            std::string::npos);
}

}  // namespace
}  // namespace varkesto::host
