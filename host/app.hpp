#pragma once
// The whole program behind main: the window, the vault commands, the local store and the wallet
// controller, wired together. GUI tests build exactly this with the dev stack's settings.

#include "host/app_window.hpp"
#include "host/desktop_bridge.hpp"
#include "state/local_store.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::host {

class App {
 public:
  /// Builds and shows the window and starts the controller; needs GTK initialised. The local
  /// store lives in the per-user data directory beside the vault.
  explicit App(state::Settings settings)
      : window_(router_),
        bridge_(router_, window_.window()),
        store_(state::defaultDataDirectory()),
        controller_(std::move(settings), bridge_, store_) {
    window_.setIntentHandler(
        [this](const std::string& intent) { controller_.handleIntent(intent); });
    controller_.setPatchSink([this](const std::string& patch) { window_.applyPatch(patch); });
    // Nobody sees a minimised or hidden window: its clock need not tick.
    g_signal_connect(window_.window(), "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                       auto hidden = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;
                       static_cast<App*>(self)->controller_.setWindowShown(
                           (event->new_window_state & hidden) == 0);
                       return FALSE;
                     }),
                     this);
    controller_.start();
  }

  AppWindow& window() { return window_; }

 private:
  const CommandRouter router_;
  AppWindow window_;
  DesktopBridge bridge_;
  state::LocalStore store_;
  state::WalletController controller_;
};

}  // namespace varkesto::host
