#include "platform/http.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <strings.h>

#include <map>

#include "platform/async_call.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/shutdown.hpp"

namespace varkesto::platform {
namespace {

constexpr gsize kReadChunk = 64 * 1024;

// Cancels `cancellable` when `limit` passes; a zero limit never fires.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds limit, GCancellable* cancellable) : cancellable_(cancellable) {
    if (limit.count() > 0) source_ = g_timeout_add(static_cast<guint>(limit.count()), fire, this);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    if (source_) g_source_remove(source_);
  }
  bool fired() const noexcept { return fired_; }

 private:
  static gboolean fire(gpointer self) {
    auto* d = static_cast<Deadline*>(self);
    d->source_ = 0;
    d->fired_ = true;
    g_cancellable_cancel(d->cancellable_);
    return G_SOURCE_REMOVE;
  }
  GCancellable* cancellable_;
  guint source_ = 0;
  bool fired_ = false;
};

// Cancels whatever is still pending when the fetch coroutine ends or is destroyed.
struct CancelOnExit {
  GCancellable* cancellable;
  ~CancelOnExit() { g_cancellable_cancel(cancellable); }
};

struct Exchange {
  SoupSession* session;
  SoupMessage* message;
  GInputStream* stream;
  GCancellable* cancellable;
};

void startSend(void* context, GAsyncReadyCallback callback, gpointer data) {
  auto* x = static_cast<Exchange*>(context);
  soup_session_send_async(x->session, x->message, G_PRIORITY_DEFAULT, x->cancellable, callback,
                          data);
}

void startRead(void* context, GAsyncReadyCallback callback, gpointer data) {
  auto* x = static_cast<Exchange*>(context);
  g_input_stream_read_bytes_async(x->stream, kReadChunk, G_PRIORITY_DEFAULT, x->cancellable,
                                  callback, data);
}

std::string ms(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + " ms";
}

constexpr const char* kClosed = "Failed to fetch: cancelled at close";

[[noreturn]] void failFetch(const GErrorPtr& error, const Deadline& whole, const Deadline& headers,
                            const HttpRequest& request) {
  if (shuttingDown()) throw HttpError(HttpError::Kind::NoAnswer, kClosed);
  if (whole.fired())
    throw HttpError(HttpError::Kind::Timeout,
                    "Failed to fetch: no complete answer within " + ms(request.timeout));
  if (headers.fired())
    throw HttpError(HttpError::Kind::Timeout,
                    "Failed to fetch: no response headers within " + ms(request.headersTimeout));
  throw HttpError(HttpError::Kind::NoAnswer, std::string("Failed to fetch: ") + error->message);
}

[[noreturn]] void failTooLarge(std::size_t limit) {
  throw HttpError(HttpError::Kind::BodyTooLarge,
                  "Response body exceeds " + std::to_string(limit) + " bytes");
}

std::vector<HttpHeader> headersOf(SoupMessageHeaders* soupHeaders) {
  std::vector<HttpHeader> out;
  soup_message_headers_foreach(
      soupHeaders,
      [](const char* name, const char* value, gpointer data) {
        static_cast<std::vector<HttpHeader>*>(data)->push_back({name, value});
      },
      &out);
  return out;
}

// One session per peer (scheme, host and port), so that its connections are kept open and a
// transfer over HTTPS pays one handshake. A session has no cookie jar: no state but open
// connections outlives a call. Each peer's own limits so that no peer waits on another; as many
// requests at once as a session per request allowed.
SoupSession* sessionFor(SoupMessage* message) {
  // Never destroyed: a session finalised after the main loop has gone helps nobody.
  static auto* sessions = new std::map<std::string, GObjectPtr<SoupSession>>();
  GUri* uri = soup_message_get_uri(message);
  const char* host = g_uri_get_host(uri);
  std::string peer = std::string(g_uri_get_scheme(uri)) + "://" + (host ? host : "") + ":" +
                     std::to_string(g_uri_get_port(uri));
  auto& session = (*sessions)[peer];
  if (!session)
    session.reset(SOUP_SESSION(
        g_object_new(SOUP_TYPE_SESSION, "max-conns", 1024, "max-conns-per-host", 1024, nullptr)));
  return SOUP_SESSION(g_object_ref(session.get()));
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() &&
        g_ascii_strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      return h.value;
  }
  return std::nullopt;
}

namespace {
FetchFake& fetchFake() {
  static FetchFake fake;
  return fake;
}
}  // namespace

void setFetchFake(FetchFake fake) {
  fetchFake() = std::move(fake);
}

namespace {

GObjectPtr<SoupMessage> newMessage(const HttpRequest& request, bool freshConnection) {
  GObjectPtr<SoupMessage> message(soup_message_new(request.method.c_str(), request.url.c_str()));
  if (!message)
    throw HttpError(HttpError::Kind::NoAnswer, "Failed to fetch: invalid URL " + request.url);
  // A POST keeps the connection too (libsoup opens a new one for every POST otherwise); libsoup
  // still never sends one again by itself. The metrics tell whether a failure came on a kept
  // connection before any byte of an answer (resendable below).
  soup_message_add_flags(message.get(), static_cast<SoupMessageFlags>(
                                            SOUP_MESSAGE_IDEMPOTENT | SOUP_MESSAGE_COLLECT_METRICS |
                                            (freshConnection ? SOUP_MESSAGE_NEW_CONNECTION : 0)));
  if (request.body) {
    GBytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
    soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes.get());
  }
  // After the body, so the caller's Content-Type is the one that stays.
  auto* requestHeaders = soup_message_get_request_headers(message.get());
  for (const auto& h : request.headers)
    soup_message_headers_append(requestHeaders, h.name.c_str(), h.value.c_str());
  return message;
}

// A peer closes a kept connection when it has been idle a while; a request sent on it in that
// moment (about a round trip) fails with no answer at all. libsoup sends a GET again itself in
// that case (its rule: a connection used before, nothing of the answer read, not a time limit,
// a cancellation or a TLS failure); a POST gets the same once here, on a fresh connection.
// That is safe for every POST this program sends that is not `oneShot`: a submission (a user
// operation to the bundler or the service's bundler endpoint) is the same signed operation with
// the same nonce, and only the chain settles it, at most once (a peer that had taken the first
// may refuse the second, so the answer says it was `resent` and a refusal in it is read as an
// unknown); the service's co-signature of the same hash is the same signature (RFC
// 6979); a registration carries its idempotency key; a new credential challenge or TOTP secret only
// makes the latest the one in use; JSON-RPC reads and price queries change nothing. What spends a
// one-time value (the recovery's and the 2FA confirmation's TOTP code, a credential challenge) is
// `oneShot` (wallet/service_contract.cpp): a refusal of its resend would be taken for the service's
// word, and nothing on the chain corrects it. So are a signed transaction to the node (sent
// once, chain/rpc_transport.cpp) and a dev node's eth_sendTransaction (the node picks its nonce).
bool resendable(SoupMessage* message, const GError* error, const HttpRequest& request) {
  if (request.method != "POST" || request.oneShot || shuttingDown()) return false;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) || error->domain == G_TLS_ERROR)
    return false;
  SoupMessageMetrics* metrics = soup_message_get_metrics(message);
  if (!metrics) return false;
  // No name looked up, no connection made: the message went on a kept one.
  const bool kept = soup_message_metrics_get_dns_start(metrics) == 0 &&
                    soup_message_metrics_get_connect_start(metrics) == 0 &&
                    soup_message_metrics_get_tls_start(metrics) == 0;
  const bool nothingArrived = soup_message_metrics_get_response_start(metrics) == 0 &&
                              soup_message_metrics_get_response_header_bytes_received(metrics) == 0;
  return kept && nothingArrived;
}

}  // namespace

Task<HttpResponse> fetch(HttpRequest request) {
  if (fetchFake()) co_return fetchFake()(request);
  // What may not be sent twice never goes on a kept connection the peer may be closing.
  GObjectPtr<SoupMessage> message = newMessage(request, request.oneShot);
  GObjectPtr<SoupSession> session(sessionFor(message.get()));
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  CancelOnExit cancelOnExit{cancellable.get()};
  if (shuttingDown()) throw HttpError(HttpError::Kind::NoAnswer, kClosed);
  detail::ShutdownHook atClose([c = cancellable.get()] { g_cancellable_cancel(c); });

  Exchange exchange{session.get(), message.get(), nullptr, cancellable.get()};
  // Both limits count from the first send: a resend never stretches them.
  Deadline whole(request.timeout, cancellable.get());
  GObjectPtr<GInputStream> stream;
  bool resent = false;
  {
    Deadline headers(request.headersTimeout, cancellable.get());
    for (;;) {
      GErrorPtr error;
      {
        GError* raw = nullptr;
        auto result = co_await AsyncCall(
            [&](GAsyncReadyCallback cb, gpointer data) { startSend(&exchange, cb, data); });
        stream.reset(soup_session_send_finish(session.get(), result.get(), &raw));
        error.reset(raw);
      }
      if (stream) break;
      if (resent || whole.fired() || headers.fired() ||
          !resendable(message.get(), error.get(), request))
        failFetch(error, whole, headers, request);
      resent = true;
      message = newMessage(request, true);
      exchange.message = message.get();
    }
  }

  HttpResponse response;
  response.resent = resent;
  response.status = soup_message_get_status(message.get());
  auto* responseHeaders = soup_message_get_response_headers(message.get());
  response.headers = headersOf(responseHeaders);
  if (request.maxBodyBytes &&
      soup_message_headers_get_encoding(responseHeaders) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::size_t>(soup_message_headers_get_content_length(responseHeaders)) >
          request.maxBodyBytes)
    failTooLarge(request.maxBodyBytes);

  exchange.stream = stream.get();
  Deadline none(std::chrono::milliseconds(0), cancellable.get());
  for (;;) {
    GErrorPtr error;
    GBytesPtr chunk;
    {
      GError* raw = nullptr;
      auto result = co_await AsyncCall(
          [&](GAsyncReadyCallback cb, gpointer data) { startRead(&exchange, cb, data); });
      chunk.reset(g_input_stream_read_bytes_finish(stream.get(), result.get(), &raw));
      error.reset(raw);
    }
    if (!chunk) failFetch(error, whole, none, request);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
    if (size == 0) break;
    response.body.append(data, size);
    if (request.maxBodyBytes && response.body.size() > request.maxBodyBytes)
      failTooLarge(request.maxBodyBytes);
  }
  co_return response;
}

std::string bodyText(std::string_view body) {
  std::string text;
  text.reserve(body.size());
  for (char c : body) {
    if (c == '\0')
      text += "\xEF\xBF\xBD";
    else
      text += c;
  }
  return text;
}

}  // namespace varkesto::platform
