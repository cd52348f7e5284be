#pragma once
// Desktop notifications through GNotification: the session's notification service, reached
// through the registered GApplication. Without one (a program that has not registered an
// application) nothing is shown.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

#include "state/notifier.hpp"

namespace varkesto::host {

/// The action a notification's click activates on the application, with the row's id.
inline constexpr const char* kShowTransactionAction = "show-transaction";

/// `text` with "&", "<" and ">" as "&amp;", "&lt;" and "&gt;": notification servers may read a
/// body (some a title too) as markup, and a contact's name or a contract's revert reason must
/// show as the text it is, never as bold text or a link. Quotes stay: outside a tag they are
/// text, and a server that shows no markup would show their entities.
std::string notificationText(std::string_view text);

class DesktopNotifier : public state::Notifier {
 public:
  /// `onClick` runs with the notification's transaction id when the user clicks it. The click
  /// action ("app.show-transaction") is added to the default application when it is registered
  /// (the program's GtkApplication), else at the first notification that finds one.
  explicit DesktopNotifier(std::function<void(const std::string&)> onClick);
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;
  /// Takes the click action off the application: a late click finds nothing to call.
  ~DesktopNotifier() override;

  /// Sends it through g_application_get_default(), title and body through notificationText;
  /// does nothing when there is none.
  void notify(const state::DesktopNotification& notification) override;

 private:
  static void onActivate(GSimpleAction*, GVariant* parameter, gpointer self);
  /// The registered default application with the click action on it; nullptr when none.
  GApplication* attach();

  std::function<void(const std::string&)> onClick_;
  GApplication* app_ = nullptr;  // where the action was added, not owned
  GSimpleAction* action_ = nullptr;
};

}  // namespace varkesto::host
