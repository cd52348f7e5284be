#pragma once
// The one reading of JSON text that comes from outside: node and service answers, the page's
// intents, stored values. Bounded in size, nesting and members per object, so no text can
// exhaust the stack or hold the loop, and every refusal is one JsonError with a plain reason.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varkesto::platform {

using Json = nlohmann::ordered_json;

/// The largest answer any peer may send: the chain's limit, used for the services too.
inline constexpr std::size_t kMaxAnswerBytes = 10485760;

struct JsonLimits {
  std::size_t maxBytes = kMaxAnswerBytes;
  /// Arrays and objects within each other; values are copied and written recursively.
  std::size_t maxDepth = 64;
  /// Members of one object: ordered objects look a key up member by member, so a text of a
  /// million keys would take hours to read.
  std::size_t maxMembers = 1024;
};

/// Why a text was refused. The message is short and quotes nothing of the text but a number.
class JsonError : public std::runtime_error {
 public:
  enum class Kind { TooLarge, TooDeep, TooManyMembers, NumberOutOfRange, Malformed };
  JsonError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

/// Reads `text` as one JSON value within `limits`. Fails with JsonError and nothing else:
/// "JSON text exceeds {n} bytes", "JSON nested deeper than {n} levels", "JSON object with more
/// than {n} members", "JSON number out of range: {number}" (e.g. 1e999), "invalid JSON at byte
/// {n}: a NUL byte" (anywhere, also after a complete value) or "invalid JSON: {parser message}".
Json readJson(std::string_view text, const JsonLimits& limits = {});

/// readJson, with nullopt in place of any refusal.
std::optional<Json> tryReadJson(std::string_view text, const JsonLimits& limits = {}) noexcept;

}  // namespace varkesto::platform
