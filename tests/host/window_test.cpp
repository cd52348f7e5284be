// The real window and web view: the page comes from the app's scheme, the bridge is defined before
// the page's scripts, and the four commands answer from the page. Needs a display (Xvfb).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app_window.hpp"
#include "tests/host/page_script.hpp"

namespace varkesto::host {
namespace {

using testing::evalInPage;

// Turns the default main context until the view has finished loading. The URI check covers the
// moment before a load has set one, when is_loading alone would already let the loop end.
void waitForLoad(WebKitWebView* view) {
  while (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view))
    g_main_context_iteration(nullptr, TRUE);
}

// One window, built once, serves the whole suite, so what a test does to its size, page or vault
// carries over to the tests after it.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps two runs at the same time out of each other's directory.
    home_ =
        std::filesystem::temp_directory_path() / ("varkesto-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    // HOME is changed before GTK starts and the window exists, so that paths derived from it later
    // fall in the temporary directory. A set XDG_DATA_HOME would take precedence over it under the
    // XDG rules.
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    window_ = new AppWindow(CommandRouter{});
    waitForLoad(window_->view());
  }
  static void TearDownTestSuite() {
    // window_ is still null when setup stopped at the display assertion; deleting null does
    // nothing.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_->window()));
    delete window_;
    std::filesystem::remove_all(home_);
  }
  static inline std::filesystem::path home_;
  static inline AppWindow* window_ = nullptr;
};

TEST_F(WindowTest, window_has_its_title_and_size) {
  EXPECT_STREQ(gtk_window_get_title(window_->window()), "VARKESTO - Robinhood Chain");
  int width = 0, height = 0;
  gtk_window_get_size(window_->window(), &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 650);
  EXPECT_NE(gtk_window_get_icon(window_->window()), nullptr);
}

TEST_F(WindowTest, window_does_not_shrink_below_its_smallest_layout) {
  GtkWindow* window = window_->window();
  gtk_window_resize(window, 300, 200);
  // Half a second, in microseconds. The iterations do not block, so the deadline is checked even
  // when no event arrives.
  for (gint64 end = g_get_monotonic_time() + 500000; g_get_monotonic_time() < end;)
    g_main_context_iteration(nullptr, FALSE);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_GE(width, kMinWidth);
  EXPECT_GE(height, kMinHeight);
  // Puts the shared window back to 900 by 650, the size that window_has_its_title_and_size expects
  // should it run later, as in a shuffled or repeated run.
  gtk_window_resize(window, 900, 650);
  for (gint64 end = g_get_monotonic_time() + 300000; g_get_monotonic_time() < end;)
    g_main_context_iteration(nullptr, FALSE);
}

TEST_F(WindowTest, page_loads_from_the_app_scheme_with_the_bridge) {
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "varkesto://app/index.html");
  EXPECT_EQ(evalInPage(window_->view(),
                       "return [document.title, isDesktopHost, typeof hostInvoke, "
                       "document.querySelector('#root img') !== null];"),
            R"(["VARKESTO Desktop",true,"function",true])");
}

TEST_F(WindowTest, bridge_globals_are_read_only) {
  // Assigning to a read-only property throws in strict mode and is ignored otherwise. The catch
  // accepts both, and the value read back decides.
  EXPECT_EQ(evalInPage(window_->view(),
                       "try { isDesktopHost = false; } catch (e) {} "
                       "return isDesktopHost;"),
            "true");
}

TEST_F(WindowTest, commands_answer_from_the_page) {
  const std::string key = "0x" + std::string(64, 'a');
  // call turns a rejection into an ordinary value, so a refused command does not end the script.
  // The order matters: the first load needs an empty vault, the save feeds the next two answers,
  // and the second delete finds nothing left.
  const std::string script = R"(
    const call = (cmd, args) => hostInvoke(cmd, args, undefined).then(
        (v) => ({ ok: v }), (e) => ({ err: e, type: typeof e }));
    return [
      await call("load_shard_a", {}),
      await call("save_shard_a", { key: ")" +
                             key + R"(" }),
      await call("has_shard_a", {}),
      await call("load_shard_a", {}),
      await call("delete_shard_a", {}),
      await call("delete_shard_a", {}),
      await call("Load_Shard_A", {}),
      await call("save_shard_a", {}),
      await call("save_shard_a", { key: 5 }),
    ];)";
  const auto answers = nlohmann::json::parse(evalInPage(window_->view(), script));
  ASSERT_EQ(answers.size(), 9u) << answers.dump();
  EXPECT_EQ(answers[0], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(answers[1], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(answers[2], nlohmann::json({{"ok", true}}));
  EXPECT_EQ(answers[3], nlohmann::json({{"ok", key}}));
  EXPECT_EQ(answers[4], nlohmann::json({{"ok", true}}));
  EXPECT_EQ(answers[5], nlohmann::json({{"ok", false}}));
  EXPECT_EQ(answers[6],
            nlohmann::json({{"err", "Command Load_Shard_A not found"}, {"type", "string"}}));
  EXPECT_EQ(answers[7]["err"], "command save_shard_a missing required key key");
  // Finding the text at position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(answers[8]["err"].get<std::string>().rfind("invalid args", 0), 0u);
}

TEST_F(WindowTest, calls_without_the_bridge_token_are_refused) {
  // Posts straight to the message handler, past hostInvoke. The command and its arguments are well
  // formed, which leaves the token as the difference from a normal call.
  const std::string text =
      evalInPage(window_->view(),
                 R"(return JSON.parse(await window.webkit.messageHandlers.varkestoHost.postMessage(
             JSON.stringify({ cmd: "has_shard_a", args: {} })));)");
  // With exceptions turned off, text that is not JSON becomes a discarded value and fails the
  // check below with the text shown.
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  EXPECT_TRUE(answer.is_object() && answer.contains("error")) << text;
}

TEST_F(WindowTest, view_stays_on_the_app_origin) {
  evalInPage(window_->view(), "location.href = 'https://example.invalid/'; return 0;");
  // Gives the navigation a chance to begin; waitForLoad returns at once while no load is under
  // way.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  waitForLoad(window_->view());
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "varkesto://app/index.html");
}

TEST_F(WindowTest, intents_reach_the_handler) {
  std::string received;
  window_->setIntentHandler([&](const std::string& intent) { received = intent; });
  evalInPage(window_->view(), "varkestoIntent({type: 'action', name: 'openSend'}); return 0;");
  // The script returns without waiting for the intent, so the loop turns until it arrives, for at
  // most 200 iterations.
  for (int i = 0; i < 200 && received.find("openSend") == std::string::npos; ++i)
    g_main_context_iteration(nullptr, TRUE);
  // The page wrote type before name; the handler's text has the keys in alphabetical order.
  EXPECT_EQ(received, R"({"name":"openSend","type":"action"})");
}

TEST_F(WindowTest, intents_without_the_bridge_token_are_refused) {
  // Keeps each intent, since a single string would let the later one overwrite a forged one.
  std::vector<std::string> received;
  window_->setIntentHandler([&](const std::string& intent) { received.push_back(intent); });
  // The untokened message goes first; the tokened one after it shows the channel has delivered.
  evalInPage(
      window_->view(),
      "window.webkit.messageHandlers.varkestoIntent.postMessage("
      "JSON.stringify({intent: {type: 'forged'}})); varkestoIntent({type: 'real'}); return 0;");
  const auto has = [&](const std::string& intent) {
    return std::find(received.begin(), received.end(), intent) != received.end();
  };
  for (int i = 0; i < 200 && !has(R"({"type":"real"})"); ++i)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(has(R"({"type":"real"})"));
  EXPECT_FALSE(has(R"({"type":"forged"})"));
}

}  // namespace
}  // namespace varkesto::host
