#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace varkesto::wallet {

/// Every failure of the wallet core; what() is the text the flows show.
class WalletError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A non-2xx answer of the wallet service or of its bundler endpoint. what() is the row's
/// failure text "{request} ({status}): {body}"; the flows classify by the fields, never by it.
class ServiceError : public WalletError {
 public:
  ServiceError(std::string request, const std::string& message, unsigned status, std::string body,
               std::optional<std::int64_t> code = {}, bool resent = false)
      : WalletError(message),
        request_(std::move(request)),
        status_(status),
        body_(std::move(body)),
        code_(code),
        resent_(resent) {}

  /// The request that was refused, by its row's failure text (service::kBundlerRejected, ...).
  const std::string& request() const noexcept { return request_; }
  /// The HTTP status of the answer.
  unsigned status() const noexcept { return status_; }
  /// The answer's body as received (NUL bytes kept; what() shows them as U+FFFD).
  const std::string& body() const noexcept { return body_; }
  /// The JSON-RPC error code of a body {"error": {"code": n, ...}}, as a bundler refuses.
  std::optional<std::int64_t> code() const noexcept { return code_; }
  /// The answer came to a second send (platform::HttpResponse::resent): it may speak of that
  /// send only, while the first one was taken.
  bool resent() const noexcept { return resent_; }

 private:
  std::string request_;
  unsigned status_;
  std::string body_;
  std::optional<std::int64_t> code_;
  bool resent_;
};

}  // namespace varkesto::wallet
