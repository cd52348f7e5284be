// varkesto-desktop: opens the wallet's window and runs until it is closed. One copy per data
// directory: a second start presents the first copy's window (over the session bus) and exits;
// a copy on another bus is refused by the directory's lock.
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>

#include "host/app.hpp"
#include "host/desktop_bridge.hpp"
#include "host/instance_lock.hpp"
#include "varkesto_settings.hpp"

namespace {

using namespace varkesto;

struct Running {
  std::unique_ptr<host::App> app;
};

// Brings the window to the front, minimised or not. The time is now: GTK's default is this
// program's last input, which a window manager may take as older than the user's last click
// elsewhere and then leave the window where it is.
void present(GtkWindow* window) {
  gtk_window_deiconify(window);
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(window, time);
}

void onActivate(GtkApplication* application, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->app) {
    // A second start on this data directory asked this copy to show itself.
    present(running->app->window().window());
    return;
  }
  running->app = std::make_unique<host::App>(
      state::Settings{settings::kWalletServiceUrl, settings::kChainRpcUrl, settings::kExplorerUrl,
                      settings::kPriceServiceUrl, settings::kWebsiteUrl, settings::kSocialUrl});
  // The application runs while its window does; closing the window ends it.
  gtk_application_add_window(application, running->app->window().window());
}

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal) end the program as closing
// the window does: the controller's bounded end runs, a pending record or key is kept, and the
// exit status is the window's 0. The window is destroyed, not asked to close: an open question
// is modal and would refuse the request. Later signals change nothing; the end is bounded.
void closeOnSignals(GApplication* application, Running* running) {
  struct Target {
    GApplication* application;
    Running* running;
    bool closing = false;
  };
  static Target target;
  target = {application, running};
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Target*>(data);
          if (std::exchange(t->closing, true)) return G_SOURCE_CONTINUE;
          if (t->running->app)
            gtk_widget_destroy(GTK_WIDGET(t->running->app->window().window()));
          else
            g_application_quit(t->application);
          return G_SOURCE_CONTINUE;
        },
        &target);
}

}  // namespace

int main() {
  // The window's class and application id are the desktop entry's name, so launchers and task
  // bars match the window to com.varkesto.desktop.desktop and its icon.
  g_set_prgname("com.varkesto.desktop");
  g_set_application_name("VARKESTO");
  gdk_set_program_class("com.varkesto.desktop");
  // The page is small and mostly still, so WebKit paints it on the CPU: GPU painting held about
  // 75 MiB more in the web process on a software GL (the window composites no layers either:
  // host/app_window.cpp). Set here, before any thread or web process starts; a value the user
  // set wins.
  if (!g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
    host::keepFromLaunchedPrograms("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  }
  GError* error = nullptr;
  // No command-line arguments are read: GTK gets none either.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "error while running VARKESTO desktop application: %s\n",
                 error ? error->message : "cannot initialise the window system");
    return 101;
  }
  const auto directory = state::defaultDataDirectory();
  // The bus name follows the data directory: a start with another one is another wallet.
  const std::string id =
      host::applicationId(directory, state::dataDirectoryFor(nullptr, g_getenv("HOME")));
  GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    // No uniqueness over the bus; the lock below still keeps one copy per data directory.
    std::fprintf(stderr, "Cannot register the application: %s\n", error->message);
    g_clear_error(&error);
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    g_application_activate(G_APPLICATION(application));
    // The request is only queued: sent before the exit, or the running copy never hears it.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(application);
    return 0;
  }
  std::string why;
  auto lock = host::InstanceLock::acquire(directory, &why);
  if (!lock && why.empty()) {
    std::fprintf(stderr, "%s\n", host::alreadyRunningMessage(directory).c_str());
    g_object_unref(application);
    return 1;
  }
  // A directory that cannot be locked cannot hold the store either; the start shows that.
  if (!lock) std::fprintf(stderr, "Cannot lock the data directory: %s\n", why.c_str());
  Running running;
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), &running);
  closeOnSignals(G_APPLICATION(application), &running);
  g_application_run(G_APPLICATION(application), 0, nullptr);
  // The window is gone; the controller's end is bounded (an open submission may finish).
  running.app.reset();
  g_object_unref(application);
  return 0;
}
