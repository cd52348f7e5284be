#pragma once
// One HTTP request on libsoup 3, awaited on the GLib main loop.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.hpp"

namespace varkesto::platform {

struct HttpHeader {
  std::string name{};
  std::string value{};
};

struct HttpRequest {
  std::string method{};  ///< "GET" or "POST"
  std::string url{};
  std::vector<HttpHeader> headers{};            ///< sent in this order
  std::optional<std::string> body{};            ///< sent verbatim; Content-Type comes from headers
  std::chrono::milliseconds timeout{30000};     ///< whole request; 0 = none
  std::chrono::milliseconds headersTimeout{0};  ///< until status and headers arrive; 0 = none
  std::size_t maxBodyBytes{0};                  ///< 0 = unlimited
  /// Never sent a second time: the peer may act on it only once (a one-time code or challenge,
  /// a broadcast). Sent on a fresh connection, so a kept one closing cannot lose it.
  bool oneShot{false};
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers{};
  std::string body{};
  /// Sent a second time on a fresh connection (the kept one closed as it went): the peer may
  /// have acted on the first send, so a refusal may answer only the second.
  bool resent = false;
  /// The first header of that name, compared without case; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

/// A request that got no usable answer.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { NoAnswer, Timeout, BodyTooLarge };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

/// Sends one request on its peer's session (one per scheme, host and port, whose connections
/// stay open for the next request; no other state outlives the call) and gives the status,
/// headers and whole body. Any status is an answer, 500 included. No answer at all (refused, DNS,
/// TLS, dropped, invalid URL) fails with HttpError NoAnswer, a time limit with Timeout; both
/// messages begin "Failed to fetch: " and name the cause. A POST (not `oneShot`) that fails on a
/// kept connection before any byte of an answer is sent once more on a fresh connection, within
/// the same time limits (libsoup does so for a GET itself); never after a time limit. A body over
/// maxBodyBytes (announced by Content-Length or met while reading) fails with BodyTooLarge
/// "Response body exceeds {n} bytes".
Task<HttpResponse> fetch(HttpRequest request);

/// Test seam (fuzzing, fake peers): while set, fetch gives what `fake` returns, or fails with
/// what it throws, at once and without a network. Empty: the network again.
using FetchFake = std::function<HttpResponse(const HttpRequest&)>;
void setFetchFake(FetchFake fake);

/// `body` as it goes into an error text: whole, with each NUL byte as U+FFFD, so that no reader
/// of the text as a C string (what(), the console) loses what follows.
std::string bodyText(std::string_view body);

}  // namespace varkesto::platform
