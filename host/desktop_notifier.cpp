#include "host/desktop_notifier.hpp"

namespace varkesto::host {

std::string notificationText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

DesktopNotifier::DesktopNotifier(std::function<void(const std::string&)> onClick)
    : onClick_(std::move(onClick)) {
  // The program's registered application is there before the window: a click on a notification
  // finds the action from the start.
  attach();
}

DesktopNotifier::~DesktopNotifier() {
  if (app_ && action_) {
    g_action_map_remove_action(G_ACTION_MAP(app_), kShowTransactionAction);
    g_object_remove_weak_pointer(G_OBJECT(app_), reinterpret_cast<gpointer*>(&app_));
  }
  if (action_) g_object_unref(action_);
}

void DesktopNotifier::onActivate(GSimpleAction*, GVariant* parameter, gpointer self) {
  if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
  static_cast<DesktopNotifier*>(self)->onClick_(g_variant_get_string(parameter, nullptr));
}

GApplication* DesktopNotifier::attach() {
  GApplication* app = g_application_get_default();
  if (!app || !g_application_get_is_registered(app)) return nullptr;
  if (!action_ && G_IS_ACTION_MAP(app)) {
    action_ = g_simple_action_new(kShowTransactionAction, G_VARIANT_TYPE_STRING);
    g_signal_connect(action_, "activate", G_CALLBACK(onActivate), this);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action_));
    app_ = app;
    g_object_add_weak_pointer(G_OBJECT(app_), reinterpret_cast<gpointer*>(&app_));
  }
  return app;
}

void DesktopNotifier::notify(const state::DesktopNotification& notification) {
  GApplication* app = attach();
  if (!app) return;
  // Every notification passes here: the one place its texts are made safe for markup.
  GNotification* n = g_notification_new(notificationText(notification.title).c_str());
  g_notification_set_body(n, notificationText(notification.body).c_str());
  if (!notification.transactionId.empty() && action_) {
    std::string detailed = std::string("app.") + kShowTransactionAction;
    g_notification_set_default_action_and_target(n, detailed.c_str(), "s",
                                                 notification.transactionId.c_str());
  }
  // One notification per row: a later one about the same transfer replaces it.
  std::string id = notification.transactionId.empty() ? "transfer" : notification.transactionId;
  g_application_send_notification(app, id.c_str(), n);
  g_object_unref(n);
}

}  // namespace varkesto::host
