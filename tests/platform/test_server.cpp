/*
 * Serves HTTP inside the test process and records what arrives. onRequest copies the request, asks
 * the handler for a Reply and takes one of three ways: raw bytes and a closed connection, an
 * answer at once, or a Pending whose delay and chunks are driven by GLib timers. Callbacks and
 * test share the recorded requests and the pending list without locks, so they belong on the
 * thread that runs the main context. A Pending stays in the list until the server is destroyed,
 * even after its reply is sent.
 */
#include "tests/platform/test_server.hpp"

#include <stdexcept>

#include <libsoup/soup.h>

namespace varkesto::testing {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    // The lengths are compared first, or the bounded comparison would let "Content" match a prefix
    // of "Content-Type".
    if (h.name.size() == name.size() &&
        g_ascii_strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      return h.value;
  }
  return std::nullopt;
}

// A reply still being sent: waiting for its delay or between chunks.
struct TestServer::Pending {
  SoupServerMessage* message;  // one reference held
  Reply reply;
  std::size_t nextChunk = 0;
  // The timer still to fire, or 0. Each callback clears it first, because returning
  // G_SOURCE_REMOVE ends that source and the destructor must not remove it again.
  guint source = 0;
  gulong finishedHandler = 0;
  // Set by the message's "finished" signal, which can come before all chunks are sent, for
  // instance when the client hangs up; the timer callbacks then do nothing.
  bool finished = false;
};

// Holds the C callbacks as static functions; TestServer names it a friend so that they reach its
// private members.
struct ServerAccess {
  static void sendHead(SoupServerMessage* msg, const Reply& reply) {
    soup_server_message_set_status(msg, reply.status, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    for (const auto& h : reply.headers)
      soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    auto* body = soup_server_message_get_response_body(msg);
    // Without chunks the body is known and completed here. With chunks it stays open, and
    // nextChunk appends to it and completes it.
    if (reply.chunks.empty()) {
      // SOUP_MEMORY_COPY is needed because the reply may be a local of onRequest, gone before
      // libsoup writes the body.
      soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
      soup_message_body_complete(body);
    } else {
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    }
  }

  static void schedule(TestServer::Pending* p, std::chrono::milliseconds delay, GSourceFunc step) {
    // Keeps one timer per Pending: the previous one must have fired, or its id would be lost to
    // the destructor.
    p->source = g_timeout_add(static_cast<guint>(delay.count()), step, p);
  }

  static gboolean nextChunk(gpointer data) {
    auto* p = static_cast<TestServer::Pending*>(data);
    p->source = 0;
    if (p->finished) return G_SOURCE_REMOVE;
    auto* body = soup_server_message_get_response_body(p->message);
    // There is always a chunk left here, since the timer is set only while some remain. With two
    // chunks the first call leaves the index at 1 and schedules again; the second makes it 2 and
    // completes the body.
    const auto& chunk = p->reply.chunks[p->nextChunk++];
    soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
    if (p->nextChunk == p->reply.chunks.size())
      soup_message_body_complete(body);
    else
      schedule(p, p->reply.chunkDelay, nextChunk);
    soup_server_message_unpause(p->message);
    return G_SOURCE_REMOVE;
  }

  static gboolean afterDelay(gpointer data) {
    auto* p = static_cast<TestServer::Pending*>(data);
    p->source = 0;
    if (p->finished) return G_SOURCE_REMOVE;
    sendHead(p->message, p->reply);
    // The first chunk waits its own chunkDelay after the headers, so it goes out after delay +
    // chunkDelay.
    if (!p->reply.chunks.empty()) schedule(p, p->reply.chunkDelay, nextChunk);
    soup_server_message_unpause(p->message);
    return G_SOURCE_REMOVE;
  }

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    RecordedRequest req;
    req.method = soup_server_message_get_method(msg);
    req.path = path;
    if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) req.query = q;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer out) {
          static_cast<std::vector<platform::HttpHeader>*>(out)->push_back({name, value});
        },
        &req.headers);
    auto* body = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // g_bytes_get_data may give null for an empty body, which assign should not be handed.
    req.body.assign(raw ? raw : "", size);
    g_bytes_unref(bytes);
    if (auto* peer = soup_server_message_get_remote_address(msg); G_IS_INET_SOCKET_ADDRESS(peer))
      req.clientPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(peer));
    // Recorded before the handler runs, so a handler that looks at requests() finds the current
    // one last. Growth of the vector invalidates references into it.
    self->requests_.push_back(req);

    Reply reply = self->handler_(self->requests_.back());
    if (reply.cut) {
      // Stealing hands the connection over to this code, which must close and unref it; libsoup
      // sends no answer of its own. Write errors are ignored.
      GIOStream* connection = soup_server_message_steal_connection(msg);
      g_output_stream_write_all(g_io_stream_get_output_stream(connection), reply.cut->data(),
                                reply.cut->size(), nullptr, nullptr, nullptr);
      g_io_stream_close(connection, nullptr, nullptr);
      g_object_unref(connection);
      return;
    }
    if (reply.delay.count() == 0 && reply.chunks.empty()) {
      sendHead(msg, reply);
      return;
    }
    auto pending = std::make_unique<TestServer::Pending>();
    auto* p = pending.get();
    // The timers use the message after this function returns, so a reference is held until the
    // destructor.
    p->message = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    p->reply = std::move(reply);
    p->finishedHandler = g_signal_connect_swapped(
        msg, "finished", G_CALLBACK(+[](TestServer::Pending* q) { q->finished = true; }), p);
    // The signal handler and the timers keep the raw pointer p; the unique_ptr keeps that address
    // fixed as the list grows.
    self->pending_.push_back(std::move(pending));
    if (p->reply.delay.count() == 0) {
      // Headers go out now; libsoup waits for each chunk until it is appended and unpaused.
      sendHead(msg, p->reply);
      schedule(p, p->reply.chunkDelay, nextChunk);
    } else {
      // Unless paused, the message would be answered as soon as this callback returns; afterDelay
      // resumes it.
      soup_server_message_pause(msg);
      schedule(p, p->reply.delay, afterDelay);
    }
  }
};

TestServer::TestServer(Handler handler) : handler_(std::move(handler)) {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server_, nullptr, &ServerAccess::onRequest, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port, which is read back from the server's URIs below. On
  // failure the server is released by hand, because no destructor runs for a constructor that
  // throws.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error->message;
    g_error_free(error);
    g_object_unref(server_);
    throw std::runtime_error("test server cannot listen: " + message);
  }
  GSList* uris = soup_server_get_uris(server_);
  baseUrl_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestServer::~TestServer() {
  // Timers and signal handlers go first, as they hold raw pointers to the Pending objects freed
  // with the list. The message references are dropped only after the server has disconnected.
  for (auto& p : pending_) {
    if (p->source) g_source_remove(p->source);
    g_signal_handler_disconnect(p->message, p->finishedHandler);
  }
  soup_server_disconnect(server_);
  for (auto& p : pending_) g_object_unref(p->message);
  g_object_unref(server_);
}

}  // namespace varkesto::testing
