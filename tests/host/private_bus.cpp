#include "tests/host/private_bus.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

namespace varkesto::host::testing {

using platform::GErrorPtr;
using platform::GObjectPtr;

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool late = false;
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return done();
}

namespace {
// Set once libsecret has kept the session connection alive past a test (see ~PrivateBus): the
// process's shared session connection then points at a stopped bus for good.
bool sessionConnectionKept = false;
}  // namespace

PrivateBus::PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
  if (sessionConnectionKept)
    ADD_FAILURE() << "an earlier test in this process left its session connection behind; run "
                     "each test in a process of its own (ctest does)";
  g_test_dbus_up(bus_);  // unsets DISPLAY and DBUS_SYSTEM_BUS_ADDRESS, sets the session address
  address_ = g_test_dbus_get_bus_address(bus_);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

PrivateBus::~PrivateBus() {
  // libsecret keeps a connection to the session bus; the daemon stops only after it is gone.
  secret_service_disconnect();
  // libsecret 0.20.5 keeps references to the session connection after a second request that
  // follows a store in the same process (seen with its own sync calls too); g_test_dbus_down
  // would wait 30 s for them. Such a test's process ends with its bus: stop it without the wait.
  GObjectPtr<GDBusConnection> shared(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  const bool kept = shared && !runUntil([&] { return G_OBJECT(shared.get())->ref_count == 1; },
                                        std::chrono::milliseconds(500));
  if (kept) {
    g_dbus_connection_set_exit_on_close(shared.get(), FALSE);
    shared.reset();
    g_test_dbus_stop(bus_);
    sessionConnectionKept = true;
    return;  // bus_ stays: its finalizer would wait as g_test_dbus_down does
  }
  shared.reset();
  g_test_dbus_down(bus_);
  g_object_unref(bus_);
}

GObjectPtr<GDBusConnection> PrivateBus::connect() const {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> c(g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  GErrorPtr error(raw);
  EXPECT_TRUE(c) << (error ? error->message : "");
  return c;
}

void PrivateBus::own(GDBusConnection* connection, const char* name) {
  GError* raw = nullptr;
  // Flag 4: DBUS_NAME_FLAG_DO_NOT_QUEUE. Answer 1: DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &raw);
  GErrorPtr error(raw);
  ASSERT_TRUE(reply) << error->message;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  ASSERT_EQ(answer, 1u) << name;
}

void PrivateBus::roundTrip(GDBusConnection* connection) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  GErrorPtr error(raw);
  ASSERT_TRUE(reply) << error->message;
  g_variant_unref(reply);
}

bool PrivateBus::hasOwner(const char* name) const {
  auto c = connect();
  GVariant* reply = g_dbus_connection_call_sync(
      c.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void pointAtNoBus(const varkesto::testing::TempDir& dir) {
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
  unsetenv("DISPLAY");
}

KeyringDaemon::KeyringDaemon(const PrivateBus& bus) {
  const auto dir = [&](const char* name) {
    auto path = home_.path() / name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE)));
  auto* l = launcher.get();
  g_subprocess_launcher_setenv(l, "HOME", dir("home").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_DATA_HOME", dir("data").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_CONFIG_HOME", dir("config").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_CACHE_HOME", dir("cache").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_RUNTIME_DIR", dir("run").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  for (const char* name : {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                           "SSH_AUTH_SOCK", "WAYLAND_DISPLAY"})
    g_subprocess_launcher_unsetenv(l, name);
  GError* raw = nullptr;
  process_.reset(g_subprocess_launcher_spawn(l, &raw, "gnome-keyring-daemon", "--foreground",
                                             "--unlock", "--components=secrets", nullptr));
  GErrorPtr error(raw);
  if (!process_) {
    ADD_FAILURE() << "gnome-keyring-daemon does not start (package gnome-keyring): "
                  << error->message;
    return;
  }
  // --unlock reads the login keyring's password up to the end of its standard input.
  GOutputStream* in = g_subprocess_get_stdin_pipe(process_.get());
  const char password[] = "keyring-test-password";
  g_output_stream_write_all(in, password, sizeof password - 1, nullptr, nullptr, nullptr);
  g_output_stream_close(in, nullptr, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!bus.hasOwner("org.freedesktop.secrets") && std::chrono::steady_clock::now() < until)
    g_usleep(20000);
  if (!bus.hasOwner("org.freedesktop.secrets"))
    ADD_FAILURE() << "gnome-keyring-daemon did not take org.freedesktop.secrets within 10 s";
}

KeyringDaemon::~KeyringDaemon() {
  if (!process_) return;
  g_subprocess_send_signal(process_.get(), SIGTERM);
  g_subprocess_wait(process_.get(), nullptr, nullptr);
}

}  // namespace varkesto::host::testing
