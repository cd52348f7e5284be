#pragma once
// The moments the wallet must lock that the session tells of over D-Bus: the screen saver
// turning on (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver ActiveChanged(true) on the
// session bus) and the computer about to sleep (org.freedesktop.login1.Manager
// PrepareForSleep(true) on the system bus). Only signal subscriptions: a bus or service that is
// absent, or comes later, is no failure.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/glib_ptr.hpp"

namespace varkesto::host {

class SessionWatch {
 public:
  enum class Reason { ScreenLocked, Sleep };
  /// Runs on the main loop; one event may come twice (a desktop that emits on both screen saver
  /// interfaces), so locking must be idempotent.
  using LockNow = std::function<void(Reason)>;

  /// Watches the session bus and the system bus, reached without blocking; settled() once both
  /// were tried. A bus that cannot be reached is left out, with one line on stderr for all:
  /// "Session watch: no session bus ({cause}); no system bus ({cause})" (the parts that apply).
  explicit SessionWatch(LockNow lockNow);
  /// Watches `session` for the screen savers and `system` for login1 (a test gives its private
  /// bus for both); a null connection is not watched. Settled at once.
  SessionWatch(GDBusConnection* session, GDBusConnection* system, LockNow lockNow);
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;
  /// Ends every subscription and a bus lookup still under way: no callback after this.
  ~SessionWatch();

  /// True once every bus has been subscribed to or found absent.
  bool settled() const noexcept { return pending_ == 0; }

 private:
  struct Subscription {
    platform::GObjectPtr<GDBusConnection> bus;
    guint id = 0;
  };
  void watchSession(GDBusConnection* bus);
  void watchSystem(GDBusConnection* bus);
  void subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                 const char* member, GDBusSignalCallback callback);
  static void onBus(GObject*, GAsyncResult* result, gpointer self);
  static void onScreenSaver(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer self);
  static void onPrepareForSleep(GDBusConnection*, const char*, const char*, const char*,
                                const char*, GVariant* parameters, gpointer self);

  LockNow lockNow_;
  std::vector<Subscription> subscriptions_;
  platform::GObjectPtr<GCancellable> lookups_;
  int pending_ = 0;
  std::string missing_[2];  // why the session bus, the system bus is not watched
};

}  // namespace varkesto::host
