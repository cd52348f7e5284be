#pragma once
// The one error type of the chain layer.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace varkesto::chain {

/// A failed chain request or a refused argument. what() carries the node's own message or the
/// HTTP status, and for a request the JSON text that was sent.
class ChainError : public std::runtime_error {
 public:
  enum class Kind {
    Rpc,       ///< the node answered with a JSON-RPC "error"
    Http,      ///< a non-2xx answer without a JSON-RPC error
    NoAnswer,  ///< no answer, the time limit, an answer over the size limit, an unreadable 2xx
    Invalid,   ///< an argument or a result the operation cannot use
  };

  ChainError(Kind kind, const std::string& message, std::optional<std::int64_t> code = {},
             unsigned status = 0, std::optional<std::string> data = {})
      : std::runtime_error(message),
        kind_(kind),
        code_(code),
        status_(status),
        data_(std::move(data)) {}

  Kind kind() const noexcept { return kind_; }
  /// The JSON-RPC error code (Kind::Rpc with a numeric code).
  std::optional<std::int64_t> code() const noexcept { return code_; }
  /// The HTTP status of the answer, 0 when there was none.
  unsigned status() const noexcept { return status_; }
  /// The JSON-RPC error's "data" when it is a string (a revert's data as hex).
  const std::optional<std::string>& data() const noexcept { return data_; }

 private:
  Kind kind_;
  std::optional<std::int64_t> code_;
  unsigned status_;
  std::optional<std::string> data_;
};

}  // namespace varkesto::chain
