#include "host/app_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <malloc.h>
#include <sys/random.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/desktop_bridge.hpp"
#include "host/page_server.hpp"
#include "host/stored_files.hpp"
#include "platform/json_reading.hpp"

namespace varkesto::host {
namespace {

// The bridge globals, defined before any page script runs, in the main frame only. The token
// ties each call to this script; a frame without it cannot reach the vault.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.varkestoHost;
  const intents = window.webkit.messageHandlers.varkestoIntent;
  const token = "@TOKEN@";
  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false });
  define("isDesktopHost", true);
  define("hostInvoke", (cmd, args, _options) =>
    channel
      .postMessage(JSON.stringify({ token, cmd: String(cmd), args: args === undefined ? {} : args }))
      .then((reply) => {
        const answer = JSON.parse(reply);
        if ("error" in answer) throw answer.error;
        return answer.value;
      }));
  define("varkestoIntent", (intent) => intents.postMessage(JSON.stringify({ token, intent })));
})();)JS";

// The splash's colour, in the window and the web view from the first frame, before the page has
// drawn: no light flash at start or while the window grows.
constexpr const char* kSplashColour = "#13151b";
// A patch this long carries a long history whole.
constexpr std::size_t kLargePatchBytes = 1 << 20;

std::string randomToken() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) g_error("getrandom failed");
  std::string hex;
  for (unsigned char b : bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

void serveRequest(WebKitURISchemeRequest* request, gpointer) {
  try {
    ServedFile file = servePath(webkit_uri_scheme_request_get_path(request), pageFiles());
    const gsize size = file.bytes.size();
    auto* held = new std::string(std::move(file.bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                     file.contentType.c_str());
    g_object_unref(stream);
  } catch (const std::exception& e) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

void setWindowIcon(GtkWindow* window) {
  const auto icons = iconFiles();
  if (icons.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, icons[0].bytes.data(), icons[0].bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  }
  g_object_unref(loader);
}

bool hasScheme(const char* uri, const char* scheme) {
  gchar* s = g_uri_parse_scheme(uri);
  const bool match = s && g_ascii_strcasecmp(s, scheme) == 0;
  g_free(s);
  return match;
}

}  // namespace

void registerPageScheme(WebKitWebContext* context) {
  // A context takes each scheme once; a second window in the same process reuses it.
  static WebKitWebContext* registered = nullptr;
  if (registered == context) return;
  registered = context;
  webkit_web_context_register_uri_scheme(context, kScheme, serveRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

AppWindow::AppWindow(CommandRouter router) : router_(router), token_(randomToken()) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = kBridgeScript;
  script.replace(script.find("@TOKEN@"), 7, token_);
  WebKitUserScript* bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content, "script-message-with-reply-received::varkestoHost",
                   G_CALLBACK(onHostCall), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "varkestoHost",
                                                                         nullptr);
  g_signal_connect(content, "script-message-received::varkestoIntent", G_CALLBACK(onIntent), this);
  webkit_user_content_manager_register_script_message_handler(content, "varkestoIntent");

  registerPageScheme(webkit_web_context_get_default());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                       "web-context", webkit_web_context_get_default(), nullptr));
  g_object_unref(content);
  // The page is flat (no blur, no 3D) and mostly still, so WebKit draws it as one picture rather
  // than composited layers: on a software GL the compositor drew the whole window again at each
  // clock tick, more so with the history's scrolling layer (measured at 10,000 records: 7 to 10 %
  // of a core, against 1.8 %), and the layers held about 80 MiB in the web process.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  // The view goes with the window; patches that come later (flows finishing after the close)
  // have nowhere to go.
  g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<AppWindow*>(self)->view_ = nullptr;
                   }),
                   this);
  GdkRGBA splash;
  gdk_rgba_parse(&splash, kSplashColour);
  webkit_web_view_set_background_color(view_, &splash);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  gtk_window_set_role(window_, "main");
  gtk_window_set_title(window_, "VARKESTO - Robinhood Chain");
  gtk_window_set_default_size(window_, 900, 650);
  // Below this the sidebar, the header and the dialogs would overlap.
  GdkGeometry smallest{};
  smallest.min_width = kMinWidth;
  smallest.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &smallest, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_decorated(window_, TRUE);
  GtkCssProvider* background = gtk_css_provider_new();
  const std::string css = std::string("window { background-color: ") + kSplashColour + "; }";
  gtk_css_provider_load_from_data(background, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(background),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(background);
  setWindowIcon(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);

  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/index.html").c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void AppWindow::onIntent(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // Bounded like every text from outside: a deep intent would exhaust the stack when copied.
  const auto message = platform::tryReadJson(text).value_or(nullptr);
  g_free(text);
  if (!message.is_object() || !message.contains("token") || message["token"] != self->token_ ||
      !self->fromOwnPage() || !message.contains("intent")) {
    std::fprintf(stderr, "Refused an intent from outside the app's own page\n");
    return;
  }
  if (self->intentHandler_) self->intentHandler_(nlohmann::json(message["intent"]).dump());
}

void AppWindow::applyPatch(const std::string& patchJson) {
  if (!view_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "patch", "s", patchJson.c_str());
  // The patch travels as an argument, never pasted into script text.
  webkit_web_view_call_async_javascript_function(
      view_, "if (window.varkestoView) window.varkestoView.apply(JSON.parse(patch));", -1,
      g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  // A whole long history (a load, an unlock) went through several copies on its way here, all
  // freed by now or soon; the C library keeps freed heap, so it is given back once the loop is
  // idle (measured at 10,000 records: 35 MiB).
  static bool trimQueued = false;
  if (patchJson.size() >= kLargePatchBytes && !trimQueued) {
    trimQueued = true;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
          trimQueued = false;
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
}

bool AppWindow::fromOwnPage() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string origin = std::string(kPageOrigin) + "/";
  return uri && std::string_view(uri).substr(0, origin.size()) == origin;
}

std::string AppWindow::answer(const std::string& message) const {
  const auto call = platform::tryReadJson(message).value_or(nullptr);
  if (!call.is_object() || !call.contains("token") || call["token"] != token_ || !fromOwnPage()) {
    std::fprintf(stderr, "Refused a host call from outside the app's own page\n");
    return nlohmann::json{{"error", "host calls are accepted only from the app's own page"}}.dump();
  }
  const auto cmd = call.find("cmd");
  const auto args = call.find("args");
  if (cmd == call.end() || !cmd->is_string())
    return nlohmann::json{{"error", "invalid host call"}}.dump();
  const CommandResult result =
      router_.invoke(cmd->get<std::string>(),
                     args == call.end() ? nlohmann::json::object() : nlohmann::json(*args));
  return result.ok ? nlohmann::json{{"value", result.value}}.dump()
                   : nlohmann::json{{"error", result.error}}.dump();
}

gboolean AppWindow::onHostCall(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self) {
  std::string text;
  if (jsc_value_is_string(message)) {
    gchar* s = jsc_value_to_string(message);
    text = s;
    g_free(s);
  }
  const std::string answer = static_cast<AppWindow*>(self)->answer(text);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

gboolean AppWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && hasScheme(uri, kScheme)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    openInDefaultBrowser(uri);
  else
    std::fprintf(stderr, "Refused to leave the app's page for %s\n", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace varkesto::host
