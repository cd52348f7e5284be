#pragma once
// The whole program behind main: the window, the vault commands, the local store and the wallet
// controller, wired together. GUI tests build exactly this with the dev stack's settings.

#include "host/app_window.hpp"
#include "host/desktop_bridge.hpp"
#include "host/desktop_notifier.hpp"
#include "host/file_export.hpp"
#include "host/window_watch.hpp"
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
        saver_(window_.window()),
        store_(state::defaultDataDirectory()),
        notifier_([this](const std::string& id) {
          // A click after the close (the view goes with the window) has no row to present.
          if (!window_.view()) return;
          gtk_window_present(window_.window());
          controller_.showTransaction(id);
        }),
        controller_(std::move(settings), bridge_, store_),
        watch_(window_.window(),
               [this](bool shown, bool focused) { controller_.setWindowState(shown, focused); }) {
    controller_.setNotifier(&notifier_);
    controller_.setFileSaver(&saver_);
    window_.setIntentHandler(
        [this](const std::string& intent) { controller_.handleIntent(intent); });
    controller_.setPatchSink([this](const std::string& patch) { window_.applyPatch(patch); });
    // Nobody sees a minimised or hidden window: its clock need not tick.
    shown_ = window_.window();
    g_object_add_weak_pointer(G_OBJECT(shown_), reinterpret_cast<gpointer*>(&shown_));
    shownHandler_ =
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

  ~App() {
    // The window may outlive this (it is the toolkit's): it must not reach a gone controller.
    if (shown_) {
      if (g_signal_handler_is_connected(shown_, shownHandler_))
        g_signal_handler_disconnect(shown_, shownHandler_);
      g_object_remove_weak_pointer(G_OBJECT(shown_), reinterpret_cast<gpointer*>(&shown_));
    }
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppWindow& window() { return window_; }

 private:
  const CommandRouter router_;
  AppWindow window_;
  DesktopBridge bridge_;
  FileChooserSaver saver_;
  state::LocalStore store_;
  DesktopNotifier notifier_;  // outlives the controller, which may notify until its end
  state::WalletController controller_;
  GtkWindow* shown_ = nullptr;
  gulong shownHandler_ = 0;
  WindowWatch watch_;  // goes first: no window change reaches a controller being destroyed
};

}  // namespace varkesto::host
