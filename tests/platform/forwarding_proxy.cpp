/*
 * Relays HTTP exchanges to one upstream on the loopback, and can withhold or swap an answer after
 * upstream has been asked. The constructor opens the listener and starts run, which waits on the
 * listener and a stop pipe and gives each accepted connection to a detached thread in serve. serve
 * reads one request, looks for a rule that claims it, forwards it and collects the answer until
 * upstream closes. The rules and the last dropped answer are shared between threads under mutex_.
 * active_ counts the detached threads, which the destructor waits for before it closes the
 * descriptors.
 */
#include "tests/platform/forwarding_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace varkesto::testing {
namespace {

// Limits each wait in recv, not the whole exchange. A silent peer makes recv fail after 20
// seconds, so it cannot hold a serve thread, and with it the destructor, for good.
void setTimeout(int fd) {
  timeval limit{.tv_sec = 20, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has closed
// into a false result instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One whole request: the head and a Content-Length body.
std::string readRequest(int fd) {
  std::string data;
  char buffer[65536];
  std::size_t headEnd = std::string::npos, length = 0;
  for (;;) {
    // The head is parsed once, when its blank line first shows up. Without a Content-Length the
    // length stays 0 and the request ends with its head; a head of 80 bytes announcing 20 is
    // complete at 100.
    if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
      headEnd += 4;
      std::string head = data.substr(0, headEnd);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto at = head.find("\r\ncontent-length:");
      // 17 is the length of the searched text, line break included. stoul skips the spaces before
      // the number and stops at the line's end.
      if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    }
    if (headEnd != std::string::npos && data.size() >= headEnd + length) return data;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return "";
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// The request with "Connection: close", so each connection carries exactly one exchange.
std::string closing(const std::string& request) {
  auto headEnd = request.find("\r\n\r\n");
  std::string head = request.substr(0, headEnd), out;
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    std::string lower = line;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The request line is kept whatever it says; later lines lose a Connection header in any
    // letter case.
    if (first || lower.rfind("connection:", 0) != 0) out += line + "\r\n";
    first = false;
    start = end + 2;
  }
  return out + "Connection: close\r\n\r\n" + request.substr(headEnd + 4);
}

}  // namespace

ForwardingProxy::ForwardingProxy(std::string upstream) {
  // The port follows the last colon, since the scheme has one too.
  auto colon = upstream.rfind(':');
  upstreamHost_ = "127.0.0.1";
  upstreamPort_ = std::stoi(upstream.substr(colon + 1));
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays 0, so the system picks a free one; getsockname then writes it into addr for
  // baseUrl_.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
      pipe(stopPipe_) != 0)
    throw std::runtime_error("the proxy cannot listen");
  baseUrl_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  thread_ = std::thread([this] { run(); });
}

ForwardingProxy::~ForwardingProxy() {
  (void)!write(stopPipe_[1], "x", 1);
  // Joining first means no further connection is accepted, so active_ can only fall while the next
  // line waits for it.
  thread_.join();
  while (active_ > 0) usleep(1000);
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

void ForwardingProxy::dropAnswers(std::string prefix, int count) {
  std::lock_guard lock(mutex_);
  drops_.push_back({std::move(prefix), false, count, ""});
}

void ForwardingProxy::dropAnswersTo(std::string path, int count) {
  std::lock_guard lock(mutex_);
  drops_.push_back({std::move(path), true, count, ""});
}

void ForwardingProxy::replaceAnswers(std::string prefix, int count, std::string answer) {
  std::lock_guard lock(mutex_);
  drops_.push_back({std::move(prefix), false, count, std::move(answer)});
}

void ForwardingProxy::run() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before the listener, so a stop wins over a connection that is still waiting.
    if (fds[1].revents) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Each exchange on a thread of its own: a slow one holds no other back.
    ++active_;
    // active_ has risen before the thread exists, so the destructor cannot read zero while an
    // exchange is about to start.
    std::thread([this, client] {
      serve(client);
      close(client);
      --active_;
    }).detach();
  }
}

void ForwardingProxy::serve(int client) {
  setTimeout(client);
  std::string request = readRequest(client);
  if (request.empty()) return;
  auto pathStart = request.find(' ') + 1;
  // The text between the first two spaces, query included: "GET /a?x=1 HTTP/1.1" gives "/a?x=1".
  // An exact rule cuts the query off before comparing; a prefix rule sees it.
  std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
  bool drop = false;
  std::string replacement;
  {
    std::lock_guard lock(mutex_);
    for (auto& rule : drops_) {
      const bool matches =
          rule.exact ? path.substr(0, path.find('?')) == rule.path : path.rfind(rule.path, 0) == 0;
      // A spent rule stays in the list with count 0 and is passed over, which lets a later
      // matching rule take the request.
      if (rule.count > 0 && matches) {
        --rule.count;
        drop = true;
        replacement = rule.replacement;
        break;
      }
    }
  }
  int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
  inet_pton(AF_INET, upstreamHost_.c_str(), &addr.sin_addr);
  setTimeout(up);
  std::string answer;
  if (connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      sendAll(up, closing(request))) {
    char buffer[65536];
    // Reads until upstream closes, which the Connection: close header asks of it, so the answer's
    // own length need not be parsed.
    for (ssize_t n; (n = ::recv(up, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(up);
  if (drop) {
    // The record is complete before a replacement is sent or the connection closes, so a caller
    // that notices either already finds the new count and answer.
    std::lock_guard lock(mutex_);
    lastDropped_ = answer;
    ++dropped_;
    if (!replacement.empty()) sendAll(client, replacement);
    return;
  }
  sendAll(client, answer);
}

}  // namespace varkesto::testing
