#pragma once
// An HTTP proxy on 127.0.0.1 in front of one upstream server: it forwards each request and
// its answer, except that the answers to chosen paths are read from upstream and thrown away:
// the request took effect, but the caller never hears of it.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varkesto::testing {

class ForwardingProxy {
 public:
  /// Forwards to `upstream`, "http://127.0.0.1:{port}"; listens on a free port of 127.0.0.1.
  explicit ForwardingProxy(std::string upstream);
  ForwardingProxy(const ForwardingProxy&) = delete;
  ForwardingProxy& operator=(const ForwardingProxy&) = delete;
  ~ForwardingProxy();

  const std::string& baseUrl() const { return baseUrl_; }
  /// The next `count` requests whose path begins with `prefix` reach upstream, and their
  /// connection is then closed with no answer.
  void dropAnswers(std::string prefix, int count);
  /// The same for requests whose path (without the query) is exactly `path`; each call adds a
  /// rule beside the earlier ones.
  void dropAnswersTo(std::string path, int count);
  /// The next `count` requests whose path begins with `prefix` reach upstream, and the caller
  /// gets `answer` (a whole HTTP answer: status line, headers, body) in place of upstream's: a
  /// 200 cut in half, random bytes, a refusal the peer never gave. Counted as dropped.
  void replaceAnswers(std::string prefix, int count, std::string answer);
  // Each call adds a rule beside the earlier ones; the first that matches takes a request.
  /// Requests whose answer was thrown away so far.
  int dropped() const { return dropped_; }
  /// The last answer thrown away, whole (status line, headers, body).
  std::string lastDropped() {
    std::lock_guard lock(mutex_);
    return lastDropped_;
  }

 private:
  void run();
  void serve(int client);

  std::string upstreamHost_;
  int upstreamPort_ = 0;
  std::string baseUrl_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  struct Drop {
    std::string path;
    bool exact;
    int count;
    std::string replacement;  ///< empty: a dropped answer gets nothing
  };
  std::vector<Drop> drops_;
  std::atomic<int> dropped_{0};
  std::atomic<int> active_{0};
  std::string lastDropped_;
  std::thread thread_;
};

}  // namespace varkesto::testing
