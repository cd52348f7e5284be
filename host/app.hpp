#pragma once
// The whole program behind main: the window, the vault commands, the local store and the wallet
// controller, wired together. GUI tests build exactly this with the dev stack's settings.

#include "host/app_window.hpp"
#include "host/desktop_bridge.hpp"
#include "host/desktop_notifier.hpp"
#include "host/file_export.hpp"
#include "host/secret_service_keyring.hpp"
#include "host/session_lock.hpp"
#include "host/vault_keys.hpp"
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
        bridge_(window_.window()),
        keys_(router_),
        saver_(window_.window()),
        store_(state::defaultDataDirectory()),
        notifier_([this](const std::string& id) {
          // A click after the close (the view goes with the window) has no row to present.
          if (!window_.view()) return;
          gtk_window_present(window_.window());
          controller_.showTransaction(id);
        }),
        controller_(std::move(settings), bridge_, keys_, store_),
        session_(lockOnSession(controller_)),
        watch_(window_.window(),
               [this](bool shown, bool focused) { controller_.setWindowState(shown, focused); }) {
    controller_.setNotifier(&notifier_);
    controller_.setFileSaver(&saver_);
    controller_.setKeyring(&keyring_);
    window_.setIntentHandler(
        [this](const std::string& intent) { controller_.handleIntent(intent); });
    controller_.setPatchSink([this](const std::string& patch) { window_.applyPatch(patch); });
    controller_.start();
  }

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppWindow& window() { return window_; }

 private:
  const CommandRouter router_;
  AppWindow window_;
  DesktopBridge bridge_;
  VaultKeys keys_;
  FileChooserSaver saver_;
  state::LocalStore store_;
  DesktopNotifier notifier_;  // outlives the controller, which may notify until its end
  SecretServiceKeyring keyring_;
  state::WalletController controller_;
  SessionWatch session_;  // no lock reaches a controller being destroyed
  WindowWatch watch_;     // goes first: no window change reaches a controller being destroyed
};

}  // namespace varkesto::host
