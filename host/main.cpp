// varkesto-desktop: opens the wallet's window and runs until it is closed.
#include <gtk/gtk.h>

#include <cstdio>

#include "host/app_window.hpp"
#include "host/desktop_bridge.hpp"
#include "state/local_store.hpp"
#include "state/wallet_controller.hpp"
#include "varkesto_settings.hpp"

int main() {
  using namespace varkesto;
  // The window's class and application id are the desktop entry's name, so launchers and task
  // bars match the window to com.varkesto.desktop.desktop and its icon.
  g_set_prgname("com.varkesto.desktop");
  g_set_application_name("VARKESTO");
  gdk_set_program_class("com.varkesto.desktop");
  GError* error = nullptr;
  // No command-line arguments are read: GTK gets none either.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "error while running VARKESTO desktop application: %s\n",
                 error ? error->message : "cannot initialise the window system");
    return 101;
  }

  const host::CommandRouter router;
  host::AppWindow window{router};
  host::DesktopBridge bridge{router, window.window()};
  state::LocalStore store{state::defaultDataDirectory()};
  state::WalletController controller{
      {settings::kWalletServiceUrl, settings::kChainRpcUrl, settings::kExplorerUrl,
       settings::kPriceServiceUrl, settings::kWebsiteUrl, settings::kSocialUrl},
      bridge,
      store};
  window.setIntentHandler([&](const std::string& intent) { controller.handleIntent(intent); });
  controller.setPatchSink([&](const std::string& patch) { window.applyPatch(patch); });
  controller.start();
  gtk_main();
  return 0;
}
