#include "platform/json_reading.hpp"

#include <vector>

namespace varkesto::platform {
namespace {

constexpr std::size_t kQuoted = 120;

// At most kQuoted bytes of a parser message tail, cut before a UTF-8 continuation byte.
std::string shortened(std::string_view text) {
  if (text.size() <= kQuoted) return std::string(text);
  std::size_t end = kQuoted;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

// One pass over the text outside its strings: nesting depth and members of each open object.
// For valid JSON the brackets seen here are exactly the value's nesting; for anything else the
// parser refuses the text afterwards, so a miscount only changes which reason is given.
void checkShape(std::string_view text, const JsonLimits& limits) {
  struct Open {
    bool object;
    std::size_t members;
  };
  std::vector<Open> open;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        if (open.size() >= limits.maxDepth)
          throw JsonError(JsonError::Kind::TooDeep,
                          "JSON nested deeper than " + std::to_string(limits.maxDepth) + " levels");
        open.push_back({c == '{', 1});
        break;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        break;
      case ',':
        if (!open.empty() && open.back().object && ++open.back().members > limits.maxMembers)
          throw JsonError(
              JsonError::Kind::TooManyMembers,
              "JSON object with more than " + std::to_string(limits.maxMembers) + " members");
        break;
      default:
        break;
    }
  }
}

}  // namespace

Json readJson(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes)
    throw JsonError(JsonError::Kind::TooLarge,
                    "JSON text exceeds " + std::to_string(limits.maxBytes) + " bytes");
  // The parser takes a NUL byte for the end of the input, and would read "{}\0anything" as {}:
  // no JSON text holds one (inside a string it must be escaped), so it ends nothing here.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    throw JsonError(JsonError::Kind::Malformed,
                    "invalid JSON at byte " + std::to_string(nul + 1) + ": a NUL byte");
  checkShape(text, limits);
  try {
    return Json::parse(text);
  } catch (const Json::out_of_range& e) {
    // "[json.exception.out_of_range.406] number overflow parsing '1e999'"
    std::string_view what = e.what();
    auto quote = what.find('\'');
    std::string number = quote == std::string_view::npos
                             ? std::string()
                             : shortened(what.substr(quote + 1, what.size() - quote - 2));
    throw JsonError(JsonError::Kind::NumberOutOfRange, "JSON number out of range: " + number);
  } catch (const Json::parse_error& e) {
    // Only the parser's reason and position: the token it quotes may be a long string or a key.
    std::string_view what = e.what();
    auto reason = what.find("syntax error");
    if (reason == std::string_view::npos) reason = what.find("] ") + 2;
    what = what.substr(reason, what.find("; last read") - reason);
    throw JsonError(JsonError::Kind::Malformed,
                    "invalid JSON at byte " + std::to_string(e.byte) + ": " + shortened(what));
  } catch (const Json::exception& e) {
    throw JsonError(JsonError::Kind::Malformed, "invalid JSON: " + shortened(e.what()));
  }
}

std::optional<Json> tryReadJson(std::string_view text, const JsonLimits& limits) noexcept {
  try {
    return readJson(text, limits);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace varkesto::platform
