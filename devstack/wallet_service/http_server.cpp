/*
 * Bridges libsoup's callbacks to coroutines: onRequest pauses the message, readRequest copies what
 * the handler needs, and serve awaits the handler, stores its answer and unpauses. Because the
 * copy is complete before the callback returns, a suspended handler does not depend on libsoup's
 * buffers. The constructor hands libsoup `this` as callback data, so the object must stay at its
 * address while the server is connected. Requests can interleave wherever a handler suspends.
 */
#include "devstack/wallet_service/http_server.hpp"

#include <libsoup/soup.h>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "platform/glib_ptr.hpp"

namespace varkesto::devstack {
namespace {

using platform::GObjectPtr;

ServerRequest readRequest(SoupServerMessage* message, const char* path) {
  ServerRequest request{.method = soup_server_message_get_method(message), .path = path};
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value))
    request.headers.push_back({name, value});
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  platform::GBytesPtr bytes(soup_message_body_flatten(body));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // An empty body may come back as a null pointer and then stays "". Passing `size` keeps a body
  // with embedded NUL bytes whole.
  if (data) request.body.assign(data, size);
  return request;
}

void answer(SoupServerMessage* message, const ServerResponse& response) {
  soup_server_message_set_status(message, response.status, nullptr);
  // SOUP_MEMORY_COPY is needed because `response` lives in the coroutine frame, which may be gone
  // before libsoup has written the bytes out.
  soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                   response.body.data(), response.body.size());
}

// Owns a reference to the paused message until the handler's answer is in.
platform::Task<void> serve(HttpServer::Handler handler, GObjectPtr<SoupServerMessage> message,
                           ServerRequest request) {
  ServerResponse response;
  try {
    response = co_await handler(std::move(request));
  } catch (const std::exception& e) {
    // Turning the exception into a response lets control reach the unpause below; a message left
    // paused would keep its client waiting.
    response = {.status = 500, .body = nlohmann::json{{"error", e.what()}}.dump()};
  }
  answer(message.get(), response);
  soup_server_message_unpause(message.get());
}

}  // namespace

std::optional<std::string> ServerRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    // The sizes must agree first: strncasecmp compares just the given count, so "Auth" would
    // otherwise match "Authorization".
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return h.value;
    }
  }
  return std::nullopt;
}

HttpServer::HttpServer(unsigned port, Handler handler)
    : server_(soup_server_new(nullptr, nullptr)), handler_(std::move(handler)) {
  // The null path registers a catch-all, which leaves routing to the handler.
  soup_server_add_handler(server_, nullptr, &HttpServer::onRequest, this, nullptr);
  GError* raw = nullptr;
  if (!soup_server_listen_local(server_, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw)) {
    // A throwing constructor does not run the destructor, so server_ is released here by hand.
    platform::GErrorPtr error(raw);
    g_object_unref(server_);
    throw ServerError("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error->message);
  }
  // With port 0 the system chooses, so the bound port is read back from the listening URI. The
  // caller owns both the list and its URIs.
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

HttpServer::~HttpServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void HttpServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                           void* self) {
  auto* server = static_cast<HttpServer*>(self);
  soup_server_message_pause(message);
  GObjectPtr<SoupServerMessage> owned(SOUP_SERVER_MESSAGE(g_object_ref(message)));
  // readRequest takes the raw pointer because `owned` may already be moved from: the order in
  // which arguments are evaluated is not fixed.
  platform::spawn(serve(server->handler_, std::move(owned), readRequest(message, path)),
                  "wallet service request");
}

}  // namespace varkesto::devstack
