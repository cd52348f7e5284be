#pragma once
// A loopback HTTP server on libsoup 3 whose handler is a coroutine: each request is paused
// while its Task runs on the GLib main loop and answered when the Task ends.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "platform/task.hpp"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;

namespace varkesto::devstack {

/// One received request.
struct ServerRequest {
  std::string method{};
  std::string path{};  ///< as received, without the query
  std::vector<platform::HttpHeader> headers{};
  std::string body{};
  /// The first header of that name, compared without case; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

/// What the handler answers.
struct ServerResponse {
  unsigned status = 200;
  std::string body{};
  std::string contentType = "application/json";
};

/// The server could not listen.
class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpServer {
 public:
  using Handler = std::function<platform::Task<ServerResponse>(ServerRequest)>;

  /// Listens on 127.0.0.1:port (0 picks a free port); fails with ServerError
  /// "Cannot listen on 127.0.0.1:{port}: {cause}". A handler that throws answers 500 with
  /// {"error": message}.
  HttpServer(unsigned port, Handler handler);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  /// The port actually bound.
  unsigned port() const { return port_; }

 private:
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        void* self);

  SoupServer* server_;
  Handler handler_;
  unsigned port_ = 0;
};

}  // namespace varkesto::devstack
