#pragma once
// Drives the real program (host::App: window, web view, vault, store, controller) from a test:
// runs script in the page, waits for what it shows, clicks and types like a user, answers the
// native confirmation and writes screenshots. Needs a display (scripts/with-display) and the
// devstack ctest fixture.

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app.hpp"
#include "tests/state/temp_dir.hpp"

namespace varkesto::gui {

/// The dev stack's URLs, read from the file named by VARKESTO_STACK_JSON; throws without it.
struct Stack {
  std::string walletService, chainRpc, priceService, explorer;
  static Stack load();
};

/// POSTs a JSON body and answers the response body; throws unless the status is 2xx.
std::string post(const std::string& url, const nlohmann::json& body);

/// The current 6-digit code of a TOTP secret, from `varkesto-devtool totp`.
std::string totpCode(const std::string& secret);

/// The password the GUI tests' wallets are made with.
inline constexpr const char* kGuiPassword = "gui test password";

/// Runs the GLib main loop for `ms` milliseconds.
void spin(int ms);

/// Waits for the modal OK/Cancel confirmation, writes <dir>/<shot>.png of it when `shot` is
/// given, and answers it; answers the confirmation's text; throws when none appears.
std::string answerConfirmation(bool ok, const std::string& shot = "");

/// Waits for the file chooser of a save, writes <dir>/<shot>.png of it when `shot` is given, and
/// answers it: saves to `file`, or cancels when `file` is empty; throws when none appears.
void answerFileChooser(const std::filesystem::path& file, const std::string& shot = "");

/// A fresh temporary HOME and XDG_DATA_HOME, so vault and store start empty; removed at the end.
class TempHome {
 public:
  TempHome();
  /// The vault file's path under this home's data directory.
  std::filesystem::path vaultFile() const;

 private:
  testing::TempDir dir_;
};

/// One running program against the stack, built in this process in the current HOME.
class GuiApp {
 public:
  /// Builds the App and waits until the page has drawn its first model; throws on a timeout.
  explicit GuiApp(const Stack& stack);

  /// Runs `body` as an async function in the page; answers JSON.stringify of its result, or
  /// "script failed: ..." when it throws.
  std::string js(const std::string& body);
  /// Polls the JS expression `condition` until it is truthy; false after `timeoutMs`.
  bool waitFor(const std::string& condition, int timeoutMs = 20000);
  /// waitFor the page's visible text to contain `text`.
  bool waitForText(const std::string& text, int timeoutMs = 20000);
  /// The page's visible text (for failure messages).
  std::string pageText();
  /// Clicks the last enabled <button> or link whose trimmed text is `label`, else the last whose
  /// aria-label is, waiting up to 10 s for one; throws when there is none.
  void click(const std::string& label);
  /// Types `text` into the element matching `selector`, one character per `input` event, 1 ms
  /// apart, each added to what the field shows at that moment; throws without the element.
  void type(const std::string& selector, const std::string& text);
  /// Presses and releases `keyval` with `modifiers` as the keyboard does, into the web view that
  /// has the window's focus (real key events, so the browser's own Tab handling runs too).
  void key(guint keyval, GdkModifierType modifiers = GdkModifierType(0));
  /// Decodes the QR code of the <img> matching `selector` (a PNG data URL) with zbarimg.
  std::string decodeQr(const std::string& selector);
  /// Types kGuiPassword twice into the new-password block that creation and recovery show;
  /// throws without it.
  void typeNewPassword();
  /// Types kGuiPassword into the unlock screen and presses Unlock; throws without it.
  void unlock();
  /// Closes every toast with its close button; throws when they stay.
  void dismissToasts();
  /// Writes <dir>/<name>-900.png and <name>-600.png (window widths, height 650), after closing
  /// the toasts unless `keepToasts`.
  void screenshot(const std::string& name, bool keepToasts = false);
  /// Maximises the window (or ends that); while maximised, screenshot() writes one
  /// <name>-maximised.png instead of its two widths.
  void maximise(bool on);
  /// Writes <dir>/<name>-<width>x<height>.png at that window size (after closing the toasts and
  /// running the page script `then`, when given, at that size), then goes back to 900 x 650.
  void screenshotAt(const std::string& name, int width, int height, const std::string& then = "");
  GtkWindow* window() { return app_->window().window(); }

 private:
  void resize(int width, int height = 650);
  void writeShot(const std::string& fileName);
  bool maximised_ = false;
  std::unique_ptr<host::App> app_;
};

/// `text` as a JS string literal, to put into page script.
std::string jsText(const std::string& text);
/// The text of the first element matching `selector`, or its value for inputs; "<no {selector}>"
/// when there is none.
std::string textOf(GuiApp& app, const std::string& selector);

}  // namespace varkesto::gui
