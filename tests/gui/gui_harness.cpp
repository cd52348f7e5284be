/*
 * Drives the desktop application inside the test process, through its real GTK window and WebKit
 * page, so that tests can click, type, press keys, read text and save pictures. Most page work
 * passes through js(), which runs a script body in the page and answers its result as JSON text.
 * Waiting is done by polling: spin() runs the GLib main loop between tries, so that the page and
 * window can make progress. Native dialogs lie outside the page and are looked up among GTK's
 * toplevel windows. Conditions that are not met in time mostly end in a std::runtime_error.
 */
#include "tests/gui/gui_harness.hpp"

#include "tests/host/page_script.hpp"

#include <libsoup/soup.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace varkesto::gui {
namespace {

// The page's visible text as one JS expression.
constexpr const char* kPageText = "document.body.innerText";

// A JSON string is also a valid JavaScript literal, so quotes, backslashes and newlines cannot end
// it early: a"b becomes "a\"b".
std::string jsString(const std::string& text) {
  return nlohmann::json(text).dump();
}

// Runs a command and answers its standard output; throws when it fails.
std::string run(const std::string& command) {
  // Only standard output is captured; what the command writes to standard error is not part of the
  // exception text.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 512> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  // pclose() gives the wait status, so a non-zero exit and death by a signal both count as
  // failure.
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The monotonic clock counts microseconds and ignores changes to the wall clock, so a deadline
// built from it cannot jump.
gint64 nowMs() {
  return g_get_monotonic_time() / 1000;
}

}  // namespace

Stack Stack::load() {
  const char* file = std::getenv("VARKESTO_STACK_JSON");
  if (!file) throw std::runtime_error("VARKESTO_STACK_JSON is not set");
  std::ifstream in(file);
  // A file that could not be opened leaves an empty stream, and parse() then throws; at() below
  // throws when a key is missing.
  const auto j = nlohmann::json::parse(in);
  return {j.at("walletService"), j.at("chainRpc"), j.at("priceService"), j.at("explorer")};
}

// Blocks until the answer is in and returns the body only for a 2xx status.
std::string post(const std::string& url, const nlohmann::json& body) {
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new("POST", url.c_str());
  if (!message) throw std::runtime_error("bad url " + url);
  const std::string text = body.dump();
  GBytes* request = g_bytes_new(text.data(), text.size());
  soup_message_set_request_body_from_bytes(message, "application/json", request);
  // The message keeps its own reference to the bytes.
  g_bytes_unref(request);
  GError* error = nullptr;
  GBytes* response = soup_session_send_and_read(session, message, nullptr, &error);
  // Read here because the message is released before the status is checked.
  const guint status = soup_message_get_status(message);
  std::string answer;
  if (response) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(response, &size));
    answer.assign(data ? data : "", size);
    g_bytes_unref(response);
  }
  g_object_unref(message);
  g_object_unref(session);
  // A transport failure is reported first: no HTTP status arrived in that case, so the check below
  // could only name a meaningless number.
  if (error) {
    const std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("POST " + url + ": " + why);
  }
  if (status < 200 || status >= 300)
    throw std::runtime_error("POST " + url + ": " + std::to_string(status) + " " + answer);
  return answer;
}

std::string totpCode(const std::string& secret) {
  return run(std::string(VARKESTO_DEVTOOL) + " totp " + secret);
}

// Keeps the default main context running for at least ms milliseconds. The loop cannot end before
// the timer has fired, and the timer removes itself, so nothing writes to done after it goes out
// of scope.
void spin(int ms) {
  bool done = false;
  g_timeout_add(
      ms,
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

namespace {

// Writes what a native window shows to <dir>/<name>.png.
void windowShot(GtkWidget* widget, const std::string& name) {
  spin(300);  // mapped and drawn
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
  if (!pixels) throw std::runtime_error("cannot read the window " + name);
  std::filesystem::create_directories(VARKESTO_SCREENSHOT_DIR);
  const auto file = std::filesystem::path(VARKESTO_SCREENSHOT_DIR) / (name + ".png");
  const gboolean saved = gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
  // Released before the result is checked, so that the throw does not leak it.
  g_object_unref(pixels);
  if (!saved) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// Polls up to ten seconds for a visible message dialog, answers it and returns the question it
// showed. An empty shot takes no picture.
std::string answerConfirmation(bool ok, const std::string& shot) {
  for (gint64 end = nowMs() + 10000; nowMs() < end; spin(50)) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_WIDGET(w->data);
    // The caller owns the list but not the widgets in it, so only the list is freed.
    g_list_free(windows);
    if (!found) continue;
    gchar* text = nullptr;
    g_object_get(found, "text", &text, nullptr);
    // Copied, and the picture taken, before the response, since a response handler may destroy the
    // dialog.
    std::string question = text ? text : "";
    g_free(text);
    if (!shot.empty()) windowShot(found, shot);
    gtk_dialog_response(GTK_DIALOG(found), ok ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    return question;
  }
  throw std::runtime_error("no confirmation dialog appeared");
}

// Works like answerConfirmation() for a file chooser; an empty path cancels it.
void answerFileChooser(const std::filesystem::path& file, const std::string& shot) {
  for (gint64 end = nowMs() + 10000; nowMs() < end; spin(50)) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (!found) continue;
    if (!shot.empty()) windowShot(found, shot);
    if (file.empty()) {
      gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
    } else {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(found), file.parent_path().c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(found), file.filename().c_str());
      // GTK loads the folder asynchronously, so the chooser gets time to take in folder and name
      // before it is accepted.
      spin(100);
      gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_ACCEPT);
    }
    return;
  }
  throw std::runtime_error("no file chooser appeared");
}

// The variables hold for the whole process, and GLib remembers its user directories after the
// first lookup, so this object has to exist before anything asks for them.
TempHome::TempHome() {
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
}

// Lies under the XDG_DATA_HOME set by the constructor; the path is only built, not checked for
// existence.
std::filesystem::path TempHome::vaultFile() const {
  return dir_.path() / "data" / "com.varkesto.desktop" / "shard_a.vault";
}

GuiApp::GuiApp(const Stack& stack) {
  // Static, so GTK is initialised once per process and later instances reuse the result.
  static const bool display = gtk_init_check(nullptr, nullptr);
  if (!display) throw std::runtime_error("needs a display (scripts/with-display)");
  // The explorer comes before the price service here, the reverse of the order in Stack::load().
  // The last two addresses are on the loopback interface, so they do not leave this machine.
  app_ = std::make_unique<host::App>(
      state::Settings{stack.walletService, stack.chainRpc, stack.explorer, stack.priceService,
                      "http://127.0.0.1:9/website", "http://127.0.0.1:9/social"});
  WebKitWebView* view = app_->window().view();
  for (gint64 end = nowMs() + 20000; webkit_web_view_is_loading(view); spin(20))
    if (nowMs() > end) throw std::runtime_error("the page did not load");
  // The status bar's clock is drawn from the first model the controller sends.
  if (!waitFor("document.querySelector('.statusbar') !== null"))
    throw std::runtime_error("the page drew no model: " + pageText());
}

// The body is that of a function: it needs a return to give a value and may use await. A string
// comes back with its JSON quotes, which is why callers compare with "\"clicked\"" or parse the
// answer.
std::string GuiApp::js(const std::string& body) {
  return testing::evalInPage(app_->window().view(), body);
}

// Takes an expression, not statements, and accepts any truthy value. Running out of time gives
// false rather than an exception, so the caller has to check; a timeout of 0 gives false without
// looking.
bool GuiApp::waitFor(const std::string& condition, int timeoutMs) {
  for (gint64 end = nowMs() + timeoutMs; nowMs() < end; spin(50))
    if (js("return !!(" + condition + ");") == "true") return true;
  return false;
}

// The match is case-sensitive and sees text as rendered, so hidden text does not count and CSS
// upper-casing does.
bool GuiApp::waitForText(const std::string& text, int timeoutMs) {
  return waitFor(std::string(kPageText) + ".includes(" + jsString(text) + ")", timeoutMs);
}

// The answer is still JSON: it is quoted, and a line break in the page appears as \n.
std::string GuiApp::pageText() {
  return js(std::string("return ") + kPageText + ";");
}

// Matches the whole trimmed label. Of several enabled matches the last in document order is
// clicked, so with two enabled "Confirm" buttons the later one gets it.
void GuiApp::click(const std::string& label) {
  const std::string script = "const want = " + jsString(label) + R"(;
    const controls = [...document.querySelectorAll('button, a')];
    // A control's own text wins over another's aria-label (a toast's close is "Dismiss" too).
    let all = controls.filter((e) => e.textContent.trim() === want);
    if (all.length === 0) all = controls.filter((e) => e.getAttribute('aria-label') === want);
    const usable = all.filter((e) => !e.disabled);
    if (usable.length === 0) return all.length ? 'disabled' : 'missing';
    usable[usable.length - 1].click();
    return 'clicked';)";
  // The control may be a round trip away (a view or dialog the controller is about to show).
  std::string answer;
  // Both 'missing' and 'disabled' are tried again until the deadline; the last of them ends up in
  // the error.
  for (gint64 end = nowMs() + 10000; nowMs() < end; spin(50))
    if ((answer = js(script)) == "\"clicked\"") return;
  throw std::runtime_error("click " + label + ": " + answer + " in: " + pageText());
}

// Fills both fields with the password that unlock() uses later; submitting the form is left to the
// caller.
void GuiApp::typeNewPassword() {
  type("#new-password", kGuiPassword);
  type("#new-password-repeat", kGuiPassword);
}

// Returns once the button is clicked, not once the page has unlocked, so the caller waits for the
// next view.
void GuiApp::unlock() {
  type("#unlock-password", kGuiPassword);
  click("Unlock");
}

// Appends to the field: with "ab" in it, typing "cd" sets "abc" and then "abcd", and a second run
// starts from "ab" again and ends the same. Unlike click(), it does not wait for a missing field.
void GuiApp::type(const std::string& selector, const std::string& text) {
  // Each character sets the whole text typed so far after what the field held before, so a
  // script that WebKit lost on the way back ("Unsupported result type", seen under load) can be
  // run again without typing twice.
  const std::string before =
      js("const f = document.querySelector(" + jsString(selector) + "); return f ? f.value : '';");
  std::string answer;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // before is spliced in as it is, being already a JSON literal from js(), while selector and
    // text still need quoting.
    answer = js("const field = document.querySelector(" + jsString(selector) +
                ");\n if (!field) return 'missing';\n const before = " + before +
                ";\n const text = " + jsString(text) + R"(;
  field.focus();
  let typed = '';
  for (const ch of text) {
    typed += ch;
    // The element is looked up again: a redraw may have replaced it.
    const el = document.querySelector()" +
                jsString(selector) + R"() ?? field;
    el.value = before + typed;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 1));
  }
  return 'typed';)");
    // Only this one error earns a second run; 'missing' or another answer goes straight to the
    // check below.
    if (answer.find("Unsupported result type") == std::string::npos) break;
  }
  if (answer != "\"typed\"") throw std::runtime_error("type into " + selector + ": " + answer);
}

void GuiApp::key(guint keyval, GdkModifierType modifiers) {
  GtkWidget* view = GTK_WIDGET(app_->window().view());
  if (!gtk_widget_has_focus(view)) gtk_widget_grab_focus(view);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                    &keys, &count);
  // A key value may sit on several physical keys; the first is taken, and 0 stands for none in the
  // current keymap.
  const guint16 code = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
  g_free(keys);
  GdkDevice* keyboard =
      gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
  // The events a keyboard gives, handed to the web view as GTK hands them on.
  for (auto type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free() drops a reference to the window, so the event needs one of its own, or each
    // key press would take one from the widget.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, keyboard);
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
  // WebKit handles keys in another process, so the page gets time to react before the caller looks
  // at it.
  spin(100);
}

std::string GuiApp::decodeQr(const std::string& selector) {
  const auto src = nlohmann::json::parse(
      js("return document.querySelector(" + jsString(selector) + ")?.src ?? '';"));
  // A missing element gives an empty string, which then fails the prefix check and raises the
  // error.
  const std::string url = src.get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) throw std::runtime_error("no PNG data URL at " + selector);
  gsize size = 0;
  guchar* png = g_base64_decode(url.c_str() + prefix.size(), &size);
  // The process id keeps test processes running side by side from overwriting each other's
  // picture.
  const auto file =
      std::filesystem::temp_directory_path() / ("varkesto-qr-" + std::to_string(getpid()) + ".png");
  // The temporary stream is closed at the end of this statement, so the data is on file before
  // zbarimg opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png), size);
  g_free(png);
  // --raw leaves out the symbol type in front of the content. zbarimg exits non-zero when it finds
  // no code, which makes run() throw.
  std::string text = run("zbarimg --raw -q " + file.string());
  std::filesystem::remove(file);
  return text;
}

void GuiApp::resize(int width, int height) {
  // This is only a request that the window manager may carry out later or not at all, so the
  // page's own inner size is what confirms it.
  gtk_window_resize(window(), width, height);
  const std::string w = std::to_string(width), h = std::to_string(height);
  if (!waitFor("innerWidth === " + w + " && innerHeight === " + h, 5000))
    throw std::runtime_error("the window did not take the size " + w + "x" + h);
  // Two frames: the layout for the new width has been drawn.
  js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
}

void GuiApp::dismissToasts() {
  js("document.querySelectorAll('.toast-close').forEach((b) => b.click());");
  // A click only asks for the close, so the toasts have to be gone from the document before a
  // picture is taken.
  if (!waitFor("document.querySelectorAll('.toast').length === 0", 5000))
    throw std::runtime_error("the toasts did not go");
}

// For the name "home" this writes home-900.png and home-600.png, or just home-maximised.png while
// maximised.
void GuiApp::screenshot(const std::string& name, bool keepToasts) {
  if (!keepToasts) dismissToasts();
  std::filesystem::create_directories(VARKESTO_SCREENSHOT_DIR);
  // 0: the window maximised on the 1280 x 800 screen.
  const std::vector<int> widths = maximised_ ? std::vector<int>{0} : std::vector<int>{900, 600};
  for (int width : widths) {
    if (width) resize(width);
    writeShot(name + "-" + (width ? std::to_string(width) : "maximised") + ".png");
  }
  // The loop ended at 600, so the width is put back to 900 for the steps that follow.
  if (!maximised_) resize(900);
}

// then holds whole statements, run after the resize and before the picture; an await is appended
// to them, so the last one must be complete.
void GuiApp::screenshotAt(const std::string& name, int width, int height, const std::string& then) {
  dismissToasts();
  std::filesystem::create_directories(VARKESTO_SCREENSHOT_DIR);
  resize(width, height);
  if (!then.empty()) js(then + " await new Promise((r) => requestAnimationFrame(r));");
  writeShot(name + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
  resize(900);
}

void GuiApp::writeShot(const std::string& fileName) {
  // Lives on the stack and is filled by the callback, which is valid because each attempt waits
  // for done before going on.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    std::string error;
  } shot;
  // WebKit refuses a snapshot now and then on a loaded machine while a frame is in flight;
  // a later frame gives it.
  for (int attempt = 1; attempt <= 3 && !shot.surface; ++attempt) {
    if (attempt > 1) spin(300);
    // Clears done from the attempt before; otherwise the wait below would end at once, with the
    // callback still to come.
    shot = Shot{};
    webkit_web_view_get_snapshot(
        app_->window().view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* s = static_cast<Shot*>(data);
          GError* error = nullptr;
          s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (error) {
            // The text is copied because the GError is freed next; only the last attempt's error
            // reaches the exception.
            s->error = error->message;
            g_error_free(error);
          }
          s->done = true;
        },
        &shot);
    while (!shot.done) g_main_context_iteration(nullptr, TRUE);
  }
  if (!shot.surface) throw std::runtime_error("snapshot " + fileName + ": " + shot.error);
  const auto file = std::filesystem::path(VARKESTO_SCREENSHOT_DIR) / fileName;
  const cairo_status_t status = cairo_surface_write_to_png(shot.surface, file.c_str());
  // The finished snapshot belongs to this method, so it is released before the throw below.
  cairo_surface_destroy(shot.surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + file.string());
}

void GuiApp::maximise(bool on) {
  // screenshot() reads this to choose between one maximised picture and the two fixed widths.
  maximised_ = on;
  if (on)
    gtk_window_maximize(window());
  else
    gtk_window_unmaximize(window());
  // 1000 lies between the 900 that screenshot() restores and the 1280 of the maximised screen, so
  // it tells the two states apart.
  waitFor(on ? "innerWidth > 1000" : "innerWidth <= 1000", 5000);
  js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
}

// Does the same as jsString(), which is local to this source file, for use outside it.
std::string jsText(const std::string& text) {
  return nlohmann::json(text).dump();
}

std::string textOf(GuiApp& app, const std::string& selector) {
  const auto j =
      nlohmann::json::parse(app.js("const e = document.querySelector(" + jsText(selector) +
                                   "); return e ? (e.value ?? e.textContent) : null;"));
  return j.is_string() ? j.get<std::string>() : "<no " + selector + ">";
}

}  // namespace varkesto::gui
