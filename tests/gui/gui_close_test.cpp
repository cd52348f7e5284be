// Closing the window while requests hang: the window goes at once, nothing calls into the
// destroyed web view, and the program's end does not wait for silent peers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "host/vault_store.hpp"
#include "state/local_store.hpp"
#include "tests/gui/gui_harness.hpp"
#include "tests/host/page_script.hpp"
#include "tests/support/silent_server.hpp"

namespace varkesto::gui {
namespace {

using testing::SilentServer;

TEST(gui_close, closing_with_silent_servers_ends_at_once_without_touching_the_view) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (scripts/with-display)";
  TempHome home;
  {
    // A saved wallet, so the start reads its balances from the silent node.
    host::VaultStore().saveShardA(
        "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
    state::LocalStore store(state::defaultDataDirectory());
    store.set(state::kWalletAddressKey, "0x1111111111111111111111111111111111111111");
    store.set(state::kApiKeyKey, "api-key");
    store.set(state::kShardBAddressKey, "0x2222222222222222222222222222222222222222");
    store.set(state::kShardCAddressKey, "0x4444444444444444444444444444444444444444");
  }
  SilentServer service, node, prices;
  auto app = std::make_unique<host::App>(
      state::Settings{service.url(), node.url(), "http://127.0.0.1:9/explorer", prices.url(),
                      "http://127.0.0.1:9/site", "http://127.0.0.1:9/social"});
  for (int i = 0; i < 100 && (service.connections() == 0 || node.connections() == 0); ++i) spin(50);
  ASSERT_GE(service.connections(), 1u);
  ASSERT_GE(node.connections(), 1u);

  ::testing::internal::CaptureStderr();
  gtk_widget_destroy(GTK_WIDGET(app->window().window()));
  spin(2500);  // clock ticks and the splash's end would patch the view
  auto spun = std::chrono::steady_clock::now();
  app.reset();
  auto ended = std::chrono::steady_clock::now();
  std::string err = ::testing::internal::GetCapturedStderr();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto endMs = duration_cast<milliseconds>(ended - spun).count();
  std::printf("the controller's end took %lld ms\n", static_cast<long long>(endMs));
  EXPECT_LT(endMs, 2000);
  EXPECT_EQ(err.find("WEBKIT_IS_WEB_VIEW"), std::string::npos) << err;
  EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
}

// The window that asks the user something: the reset's OK/Cancel question or the export's file
// chooser; nullptr while none is shown.
GtkWidget* shownQuestion() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if ((GTK_IS_MESSAGE_DIALOG(w->data) || GTK_IS_FILE_CHOOSER_DIALOG(w->data)) &&
        gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

TEST(gui_close, closing_while_a_question_is_open_still_ends_at_once) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (scripts/with-display)";
  // A flow waiting on the user's answer holds the controller's end until it is answered: at the
  // close the question counts as cancelled, and nothing it would have done is done.
  // (The reset asks in the page, so nothing native waits there.)
  for (const char* action : {"exportHistory"}) {
    SCOPED_TRACE(action);
    TempHome home;
    SilentServer service, node, prices;
    auto app = std::make_unique<host::App>(
        state::Settings{service.url(), node.url(), "http://127.0.0.1:9/explorer", prices.url(),
                        "http://127.0.0.1:9/site", "http://127.0.0.1:9/social"});
    WebKitWebView* view = app->window().view();
    std::string ready;
    for (int i = 0; i < 200 && ready != "true"; ++i, spin(50))
      ready = testing::evalInPage(view, "return typeof window.varkestoIntent === 'function';");
    ASSERT_EQ(ready, "true");
    testing::evalInPage(view, std::string("window.varkestoIntent({type: 'action', name: '") +
                                  action + "'}); return true;");
    for (int i = 0; i < 200 && !shownQuestion(); ++i) spin(50);
    ASSERT_NE(shownQuestion(), nullptr);

    gtk_widget_destroy(GTK_WIDGET(app->window().window()));
    spin(200);
    auto spun = std::chrono::steady_clock::now();
    app.reset();
    const auto endMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - spun)
                           .count();
    EXPECT_LT(endMs, 2000);
    EXPECT_EQ(shownQuestion(), nullptr);
  }
}

}  // namespace
}  // namespace varkesto::gui
