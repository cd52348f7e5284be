#pragma once
// The one window: a GTK window "main" with a WebKitGTK web view filling it, the page served from
// the stored files under the app's own URI scheme, and the host bridge.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "host/command_router.hpp"

namespace varkesto::host {

/// The app's own URI scheme and the page's origin.
inline constexpr const char* kScheme = "varkesto";
inline constexpr const char* kPageOrigin = "varkesto://app";
/// The smallest window in which nothing overlaps (the 600 px layout, the tallest dialog).
inline constexpr int kMinWidth = 600;
inline constexpr int kMinHeight = 520;

/// Builds, shows and focuses the window, loads "index.html" and answers the page's host calls
/// with `router`. Host calls are accepted only from the main frame of the app's own origin; the
/// view never leaves that origin, and new-window requests for http(s) addresses open in the
/// user's default browser. Closing the window quits the GTK main loop. Must outlive the window.
class AppWindow {
 public:
  explicit AppWindow(CommandRouter router);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  GtkWindow* window() const { return window_; }
  /// Receives each intent the page sends (its JSON text), from the app's own page only.
  void setIntentHandler(std::function<void(const std::string&)> handler) {
    intentHandler_ = std::move(handler);
  }
  /// Hands a view-model patch (a JSON object) to the page's `varkestoView.apply`.
  void applyPatch(const std::string& patchJson);
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean onHostCall(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void onIntent(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  std::string answer(const std::string& message) const;
  bool fromOwnPage() const;

  CommandRouter router_;
  std::function<void(const std::string&)> intentHandler_;
  std::string token_;  // known only to the bridge script of our own main frame
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

/// Serves the stored page files under kScheme; registered once per web context.
void registerPageScheme(WebKitWebContext* context);

}  // namespace varkesto::host
