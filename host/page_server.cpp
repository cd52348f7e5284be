/*
 * Turns a request path into the bytes of a stored page file and the content type to serve them
 * with. servePath drives the rest: it normalises and decodes the path, looks it up with a few
 * fallbacks, decompresses the hit, and picks the type from the bytes first and the extension
 * second. The type helpers return "" for no match, which is what lets servePath chain them.
 * Nothing is kept between calls, so each request decompresses its file again.
 */
#include "host/page_server.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

namespace varkesto::host {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast matters: std::tolower is undefined for negative values, and a plain char above 0x7f
  // can be one.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input. For "%41" the test is 0 + 2 < 3 and the result is "A"
    // (4 * 16 + 1 = 65); a closing "%4" is copied as it stands.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the "%". Decoded text is not scanned
        // again, so "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Compares `relative` with the stored path minus its leading "/": "index.html" finds
// "/index.html". The size test comes first, so path[0] is read only when there is a first
// character.
const StoredFile* find(std::span<const StoredFile> files, std::string_view relative) {
  for (const auto& file : files)
    if (file.path.size() == relative.size() + 1 && file.path[0] == '/' &&
        file.path.substr(1) == relative)
      return &file;
  return nullptr;
}

}  // namespace

std::string brotliDecompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) throw std::runtime_error("brotli decoder unavailable");
  std::string out;
  std::array<uint8_t, 16384> buffer{};
  const uint8_t* next = compressed.data();
  std::size_t available = compressed.size();
  BrotliDecoderResult result;
  // The decoder advances next and available itself, so each pass only offers the whole buffer
  // again and appends the part that was filled. Truncated data ends the loop asking for more
  // input, which is not success and throws below.
  do {
    uint8_t* nextOut = buffer.data();
    std::size_t availableOut = buffer.size();
    result =
        BrotliDecoderDecompressStream(state, &available, &next, &availableOut, &nextOut, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - availableOut);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Released before the result is tested, so the throw below does not leak the decoder.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS)
    throw std::runtime_error("stored page file is not valid Brotli data");
  return out;
}

std::string_view sniffContentType(std::string_view b) {
  using namespace std::string_view_literals;  // "\0" inside a signature needs the length
  static constexpr std::pair<std::string_view, std::string_view> magic[] = {
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"%PDF-"sv, "application/pdf"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\0\0\1\0"sv, "image/x-icon"},
      {"\0asm"sv, "application/wasm"},
  };
  for (const auto& [prefix, type] : magic)
    if (b.substr(0, prefix.size()) == prefix) return type;
  // Bytes 4 to 7 of a RIFF file hold its length, so the format name is read at offset 8 and 12
  // bytes are needed.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";

  // HTML has no fixed signature: leading whitespace is skipped and the tag compared in any case,
  // so "\n<!DOCTYPE HTML>" is text/html. Empty or blank input gives "".
  std::size_t i = b.find_first_not_of(" \t\r\n\f");
  if (i == std::string_view::npos) return "";
  const std::string_view rest = b.substr(i);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"})
    if (startsWithNoCase(rest, tag)) return "text/html";
  return "";
}

std::string_view contentTypeForExtension(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},     {".htm", "text/html"},         {".css", "text/css"},
      {".js", "text/javascript"}, {".mjs", "text/javascript"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},  {".ico", "image/x-icon"},      {".png", "image/png"},
      {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},       {".txt", "text/plain"},
      {".woff2", "font/woff2"},   {".wasm", "application/wasm"},
  };
  // The comparison is case-sensitive, so ".PNG" is not known.
  for (const auto& [ext, type] : types)
    if (endsWith(path, ext)) return type;
  return "";
}

ServedFile servePath(std::string_view requestPath, std::span<const StoredFile> files) {
  // Dropped before decoding, so an encoded "%2F" at the end stays. "/" becomes empty and serves
  // index.html; "/docs/" becomes "docs".
  if (endsWith(requestPath, "/")) requestPath.remove_suffix(1);
  std::string path = percentDecode(requestPath);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const StoredFile* hit = find(files, path);
  if (!hit) hit = find(files, path + ".html");
  if (!hit) hit = find(files, path + "/index.html");
  if (!hit) hit = find(files, "index.html");
  if (!hit) throw AssetError("asset not found: " + path);

  ServedFile served{"", brotliDecompress(hit->bytes)};
  std::string_view type = endsWith(path, ".svg") ? "" : sniffContentType(served.bytes);
  // `path` is the requested one, not the hit's: "about" answered by "/about.html" has no extension
  // to go by and relies on its bytes or on the HTML default.
  if (type.empty()) type = contentTypeForExtension(path);
  served.contentType = type.empty() ? "text/html" : std::string(type);
  return served;
}

}  // namespace varkesto::host
