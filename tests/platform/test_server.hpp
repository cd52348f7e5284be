#pragma once
// An in-process HTTP server for tests: libsoup's SoupServer on 127.0.0.1, a free port, one
// handler lambda per server. It runs on the default GLib main context, so a test drives it by
// awaiting its own requests with platform::runBlocking.
//
//   varkesto::testing::TestServer server([](const auto& req) {
//     return varkesto::testing::Reply{.status = 500, .body = "boom"};
//   });
//   auto answer = runBlocking(fetch({.method = "GET", .url = server.baseUrl() + "/x"}));
//   server.requests()[0].path == "/x";
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"

typedef struct _SoupServer SoupServer;

namespace varkesto::testing {

/// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;                           ///< without the query
  std::string query;                          ///< without "?"; empty when none
  std::vector<platform::HttpHeader> headers;  ///< in the order received
  std::string body;
  /// The client's port: the requests of one connection share it.
  unsigned clientPort = 0;
  /// The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

/// What the server answers.
struct Reply {
  unsigned status = 200;
  std::string body{};
  std::vector<platform::HttpHeader> headers{};  ///< e.g. {"Content-Type", "application/json"}
  std::chrono::milliseconds delay{0};           ///< status and headers wait this long
  /// When not empty, the body is sent chunked (no Content-Length), one chunk per `chunkDelay`,
  /// and `body` is ignored.
  std::vector<std::string> chunks{};
  std::chrono::milliseconds chunkDelay{0};
  /// When set, no whole answer: the connection is taken from the server, these raw bytes (none,
  /// part of a status line, headers and part of a body) are written and it is closed.
  std::optional<std::string> cut{};
};

class TestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  /// Listens on 127.0.0.1 at a free port; every request goes to `handler`.
  explicit TestServer(Handler handler);
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  /// "http://127.0.0.1:{port}", no trailing "/".
  const std::string& baseUrl() const { return baseUrl_; }
  /// Every request received so far, oldest first.
  const std::vector<RecordedRequest>& requests() const { return requests_; }

  struct Pending;

 private:
  Handler handler_;
  SoupServer* server_ = nullptr;
  std::string baseUrl_;
  std::vector<RecordedRequest> requests_;
  std::list<std::unique_ptr<Pending>> pending_;

  friend struct ServerAccess;
};

}  // namespace varkesto::testing
