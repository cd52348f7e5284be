#pragma once
// A peer that takes every connection on 127.0.0.1 and never answers on it: a hung service, a
// hung node, or a web proxy that holds every request of the web view; or, dropping, one that
// closes each connection at once (a peer that went away). Runs on the default GLib main context.
#include <cstddef>
#include <string>
#include <vector>

typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;

namespace varkesto::testing {

class SilentServer {
 public:
  enum class Mode {
    Hold,  ///< connections stay open and unanswered
    Drop,  ///< each connection is closed as soon as it is taken
  };
  /// Listens on a free port of 127.0.0.1; fails with std::runtime_error when it cannot.
  explicit SilentServer(Mode mode = Mode::Hold);
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  /// Stops listening and closes every connection it held.
  ~SilentServer();

  /// "http://127.0.0.1:{port}", no trailing "/".
  const std::string& url() const { return url_; }
  /// Connections taken so far.
  std::size_t connections() const { return taken_; }

 private:
  static int onIncoming(GSocketService*, GSocketConnection* connection, void*, void* self);
  Mode mode_;
  GSocketService* service_;
  std::string url_;
  std::size_t taken_ = 0;
  std::vector<GSocketConnection*> held_;
};

}  // namespace varkesto::testing
