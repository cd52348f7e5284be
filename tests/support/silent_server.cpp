/*
 * Listens on a loopback port chosen by the system and takes connections without reading or writing
 * on them. The constructor binds, builds the URL from the bound address and starts the service;
 * from then on the main loop calls onIncoming, which counts the connection and closes or keeps it
 * by mode. The main context must therefore run for a connection to be taken.
 */
#include "tests/support/silent_server.hpp"

#include <gio/gio.h>

#include <stdexcept>

namespace varkesto::testing {

SilentServer::SilentServer(Mode mode) : mode_(mode), service_(g_socket_service_new()) {
  GError* error = nullptr;
  // Port 0 asks the system for a free port; `bound` receives the address with the real number.
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
  GSocketAddress* bound = nullptr;
  g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  g_object_unref(address);
  if (error) {
    // Copied before the error that owns the text is freed. The service is released by hand because
    // no destructor runs for an object whose constructor throws.
    const std::string message = error->message;
    g_error_free(error);
    g_object_unref(service_);
    throw std::runtime_error("SilentServer: " + message);
  }
  url_ = "http://127.0.0.1:" +
         std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
  g_object_unref(bound);
  g_signal_connect(service_, "incoming", G_CALLBACK(&SilentServer::onIncoming), this);
  g_socket_service_start(service_);
}

SilentServer::~SilentServer() {
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  // Gives back the reference onIncoming took for each held connection.
  for (GSocketConnection* c : held_) g_object_unref(c);
  g_object_unref(service_);
}

int SilentServer::onIncoming(GSocketService*, GSocketConnection* connection, void*, void* self) {
  auto* server = static_cast<SilentServer*>(self);
  ++server->taken_;
  if (server->mode_ == Mode::Drop) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
  // Held, not closed: the peer sees a connection that is open and never answered.
  server->held_.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
  return TRUE;
}

}  // namespace varkesto::testing
