#pragma once
// The controller's view of the desktop: the clipboard, the modal reset confirmation and the
// default browser. The vault is the controller's through VaultKeys (host/vault_keys.hpp).

#include <gtk/gtk.h>

#include "state/host_bridge.hpp"

namespace varkesto::host {

/// Opens an http or https address in the user's default browser, without the environment
/// variables named to keepFromLaunchedPrograms. Anything else is refused and logged (true: there
/// is nothing to fall back to); a launch failure is logged and gives false.
bool openInDefaultBrowser(const std::string& uri);

/// Names a variable this program set for itself (WebKit's painting): programs it opens do not
/// inherit it.
void keepFromLaunchedPrograms(const char* name);

/// How long a copied secret stays on the clipboard.
inline constexpr guint kSecretClipboardSeconds = 30;

class DesktopBridge : public state::HostBridge {
 public:
  /// `parent` is the window the confirmation is modal to; it must outlive this bridge's calls.
  explicit DesktopBridge(GtkWindow* parent) : parent_(parent) {}

  void copyText(const std::string& text) override;
  /// The clipboard only; cleared after kSecretClipboardSeconds if it still holds the text.
  void copySecretText(const std::string& text) override;
  /// A modal OK/Cancel message dialog over the window; true for OK.
  platform::Task<bool> confirm(std::string question) override;
  /// Only http and https addresses are opened; anything else is refused and logged.
  bool openUri(const std::string& uri) override;

 private:
  GtkWindow* parent_;
};

}  // namespace varkesto::host
