#include "host/desktop_bridge.hpp"

#include <coroutine>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/shutdown.hpp"

#include "wallet/secret.hpp"

namespace varkesto::host {
namespace {

// Shows the dialog and resumes the awaiting flow when the user answers. At the program's close
// an open question counts as cancelled, on the next loop turn, so the controller's bounded end
// is not held by a dialog nobody can answer any more.
struct DialogAnswer {
  GtkWidget* dialog;
  bool ok = false;
  std::coroutine_handle<> waiting;
  guint closing = 0;
  std::optional<platform::detail::ShutdownHook> atClose;

  explicit DialogAnswer(GtkWidget* d) : dialog(d) {}
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;
  ~DialogAnswer() {
    if (closing) g_source_remove(closing);
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    waiting = h;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       auto* self = static_cast<DialogAnswer*>(p);
                       self->ok = response == GTK_RESPONSE_OK;
                       g_signal_handlers_disconnect_by_data(d, p);
                       gtk_widget_destroy(GTK_WIDGET(d));
                       self->atClose.reset();
                       if (self->closing) g_source_remove(self->closing);
                       self->closing = 0;
                       self->waiting.resume();
                     }),
                     this);
    gtk_widget_show(dialog);
    atClose.emplace([this] {
      if (!closing) closing = g_idle_add(&DialogAnswer::cancelAtClose, this);
    });
    if (platform::shuttingDown()) closing = g_idle_add(&DialogAnswer::cancelAtClose, this);
  }
  bool await_resume() const noexcept { return ok; }

  static gboolean cancelAtClose(gpointer p) {
    auto* self = static_cast<DialogAnswer*>(p);
    self->closing = 0;
    gtk_dialog_response(GTK_DIALOG(self->dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

void DesktopBridge::copyText(const std::string& text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                         static_cast<gint>(text.size()));
}

platform::Task<bool> DesktopBridge::confirm(std::string question) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_OK_CANCEL, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "VARKESTO");
  DialogAnswer answer(dialog);
  co_return co_await answer;
}

namespace {

// The secret last copied, until the clearing timer has looked at the clipboard.
struct HeldSecret {
  wallet::SecretText text;
  guint timer = 0;
};

HeldSecret& heldSecret() {
  static HeldSecret held;
  return held;
}

std::vector<std::string>& programOnlyVariables() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void keepFromLaunchedPrograms(const char* name) {
  programOnlyVariables().emplace_back(name);
}

void DesktopBridge::copySecretText(const std::string& text) {
  // Only the clipboard: the primary selection would paste the key with a middle click anywhere.
  copyText(text);
  auto& held = heldSecret();
  held.text = wallet::SecretText(text);
  if (held.timer) g_source_remove(held.timer);
  held.timer = g_timeout_add_seconds(
      kSecretClipboardSeconds,
      [](gpointer) -> gboolean {
        auto& held = heldSecret();
        held.timer = 0;
        // Asked without a nested main loop; a later copy elsewhere is left alone.
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard* clipboard, const gchar* now, gpointer) {
              auto& held = heldSecret();
              if (now && !held.text.empty() && held.text.reveal() == now)
                gtk_clipboard_set_text(clipboard, "", 0);
              held.text = {};
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

bool DesktopBridge::openUri(const std::string& uri) {
  return openInDefaultBrowser(uri);
}

bool openInDefaultBrowser(const std::string& uri) {
  gchar* scheme = g_uri_parse_scheme(uri.c_str());
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                              g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  if (!web) {
    std::fprintf(stderr, "Refused to open %s: only http and https addresses open\n", uri.c_str());
    return true;  // refused on purpose: nothing to copy
  }
  // The browser gets the user's environment, not what this program set for its own WebKit.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : programOnlyVariables())
    g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!opened) {
    std::fprintf(stderr, "Could not open %s in the default browser: %s\n", uri.c_str(),
                 error->message);
    g_error_free(error);
  }
  return opened;
}

}  // namespace varkesto::host
