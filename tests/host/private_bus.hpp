#pragma once
// A D-Bus session bus of the test's own (GTestDBus: a private dbus-daemon, ended with the test,
// no service activation), and a gnome-keyring-daemon on it with a temporary home. Nothing here
// reaches the user's bus or keyring: the environment is pointed at the private bus first.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/glib_ptr.hpp"
#include "tests/state/temp_dir.hpp"

namespace varkesto::host::testing {

/// Iterates the default main context until `done` or `limit`; true when `done`.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

class PrivateBus {
 public:
  /// Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it (DISPLAY and
  /// DBUS_SYSTEM_BUS_ADDRESS unset, so nothing autolaunches or finds the machine's buses).
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  /// Lets go of libsecret's connection, then stops the daemon.
  ~PrivateBus();

  const std::string& address() const { return address_; }
  /// A new connection of its own to the bus.
  platform::GObjectPtr<GDBusConnection> connect() const;
  /// Makes `connection` the owner of `name`; fails the test when it cannot.
  static void own(GDBusConnection* connection, const char* name);
  /// Returns after a call to the bus daemon on `connection`: what the connection sent before
  /// (a watch's subscriptions) has been taken in by the daemon.
  static void roundTrip(GDBusConnection* connection);
  /// True when `name` has an owner on the bus.
  bool hasOwner(const char* name) const;

 private:
  GTestDBus* bus_;
  std::string address_;
};

/// Points both bus addresses at a socket that does not exist (and unsets DISPLAY): no bus at all.
void pointAtNoBus(const varkesto::testing::TempDir& dir);

/// gnome-keyring-daemon (secrets only) on the current session bus, with HOME and the XDG
/// directories in a temporary directory, its login keyring created and unlocked with a test
/// password read from its standard input.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(const PrivateBus& bus);
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;
  /// Ends the daemon (SIGTERM to its pid) and waits for it.
  ~KeyringDaemon();

 private:
  varkesto::testing::TempDir home_;
  platform::GObjectPtr<GSubprocess> process_;
};

}  // namespace varkesto::host::testing
