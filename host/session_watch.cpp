#include "host/session_watch.hpp"

#include <iostream>
#include <utility>

namespace varkesto::host {
namespace {

using platform::GErrorPtr;

bool firstFlagSet(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return false;
  gboolean on = FALSE;
  g_variant_get(parameters, "(b)", &on);
  return on;
}

// Which bus a lookup was for; g_bus_get reports through one callback for both.
struct Lookup {
  SessionWatch* watch;
  bool system;
};

}  // namespace

SessionWatch::SessionWatch(LockNow lockNow)
    : lockNow_(std::move(lockNow)), lookups_(g_cancellable_new()), pending_(2) {
  g_bus_get(G_BUS_TYPE_SESSION, lookups_.get(), &SessionWatch::onBus, new Lookup{this, false});
  g_bus_get(G_BUS_TYPE_SYSTEM, lookups_.get(), &SessionWatch::onBus, new Lookup{this, true});
}

SessionWatch::SessionWatch(GDBusConnection* session, GDBusConnection* system, LockNow lockNow)
    : lockNow_(std::move(lockNow)) {
  if (session) watchSession(session);
  if (system) watchSystem(system);
}

SessionWatch::~SessionWatch() {
  if (lookups_) g_cancellable_cancel(lookups_.get());
  // GDBus checks the subscription before it calls: a signal already queued is dropped.
  for (auto& s : subscriptions_) g_dbus_connection_signal_unsubscribe(s.bus.get(), s.id);
}

void SessionWatch::onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
  GError* raw = nullptr;
  platform::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  GErrorPtr error(raw);
  // Cancelled only by the destructor: the watch is gone, touch nothing of it.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  SessionWatch* self = lookup->watch;
  if (bus) {
    if (lookup->system)
      self->watchSystem(bus.get());
    else
      self->watchSession(bus.get());
  } else {
    self->missing_[lookup->system] =
        std::string(lookup->system ? "no system bus (" : "no session bus (") +
        (error ? error->message : "unknown") + ")";
  }
  if (--self->pending_ > 0) return;
  const std::string& session = self->missing_[0];
  const std::string& system = self->missing_[1];
  if (session.empty() && system.empty()) return;
  std::cerr << "Session watch: " << session << (session.empty() || system.empty() ? "" : "; ")
            << system << '\n';
}

void SessionWatch::watchSession(GDBusConnection* bus) {
  // From any sender: screen lockers differ in the name they emit from, and a signal can only
  // lock the wallet, never open it.
  subscribe(bus, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", &onScreenSaver);
  subscribe(bus, nullptr, "org.gnome.ScreenSaver", "ActiveChanged", &onScreenSaver);
}

void SessionWatch::watchSystem(GDBusConnection* bus) {
  // Only from the owner of the login1 name: on the system bus other users' programs may emit.
  subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            &onPrepareForSleep);
}

void SessionWatch::subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                             const char* member, GDBusSignalCallback callback) {
  guint id = g_dbus_connection_signal_subscribe(bus, sender, interface, member, nullptr, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
  subscriptions_.push_back(
      {platform::GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus))), id});
}

void SessionWatch::onScreenSaver(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant* parameters, gpointer self) {
  if (firstFlagSet(parameters)) static_cast<SessionWatch*>(self)->lockNow_(Reason::ScreenLocked);
}

void SessionWatch::onPrepareForSleep(GDBusConnection*, const char*, const char*, const char*,
                                     const char*, GVariant* parameters, gpointer self) {
  // PrepareForSleep(false) is the wake-up: the wallet stays locked until the user opens it.
  if (firstFlagSet(parameters)) static_cast<SessionWatch*>(self)->lockNow_(Reason::Sleep);
}

}  // namespace varkesto::host
