// varkesto-desktop: opens the wallet's window and runs until it is closed.
#include <gtk/gtk.h>

#include <cstdio>

#include "host/app.hpp"
#include "host/desktop_bridge.hpp"
#include "varkesto_settings.hpp"

int main() {
  using namespace varkesto;
  // The window's class and application id are the desktop entry's name, so launchers and task
  // bars match the window to com.varkesto.desktop.desktop and its icon.
  g_set_prgname("com.varkesto.desktop");
  g_set_application_name("VARKESTO");
  gdk_set_program_class("com.varkesto.desktop");
  // The page is small and mostly still, so WebKit paints it on the CPU: GPU painting held about
  // 75 MiB more in the web process on a software GL. Compositing, and with it the blurs and
  // animations, stays on the GPU. Set here, before any thread or web process starts; a value the
  // user set wins.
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
  host::App app({settings::kWalletServiceUrl, settings::kChainRpcUrl, settings::kExplorerUrl,
                 settings::kPriceServiceUrl, settings::kWebsiteUrl, settings::kSocialUrl});
  gtk_main();
  return 0;
}
