// Notifications through the registered application, and the window watch. The notification
// itself goes to whatever service the session has (none in tests); its click action is tested by
// activating it as the service would.
#include "host/desktop_notifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/window_watch.hpp"

namespace varkesto::host {
namespace {

TEST(desktop_notifier, texts_show_as_text_where_servers_read_markup) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"From Payroll", "From Payroll"},
      {"From <b>Boss</b>", "From &lt;b&gt;Boss&lt;/b&gt;"},
      {"From <a href=\"https://evil.example\">Bank</a>",
       "From &lt;a href=\"https://evil.example\"&gt;Bank&lt;/a&gt;"},
      {"Tom & Jerry's", "Tom &amp; Jerry's"},
      {"&amp; stays text", "&amp;amp; stays text"},
      {"<img src=x>", "&lt;img src=x&gt;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notificationText(c.in), c.out) << c.in;
}

TEST(desktop_notifier, without_an_application_nothing_happens) {
  ASSERT_EQ(g_application_get_default(), nullptr);
  std::vector<std::string> clicked;
  DesktopNotifier notifier([&](const std::string& id) { clicked.push_back(id); });
  notifier.notify({"Received 7 USDG", "From Payroll", "rx-1"});
  EXPECT_TRUE(clicked.empty());
}

TEST(desktop_notifier, a_click_presents_its_row_and_the_action_goes_with_the_notifier) {
  GApplication* app = g_application_new("com.varkesto.notifiertest", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  std::vector<std::string> clicked;
  {
    DesktopNotifier notifier([&](const std::string& id) { clicked.push_back(id); });
    notifier.notify({"Received 7 USDG", "From Payroll", "rx-1"});
    ASSERT_TRUE(g_action_map_lookup_action(G_ACTION_MAP(app), kShowTransactionAction));
    g_action_group_activate_action(G_ACTION_GROUP(app), kShowTransactionAction,
                                   g_variant_new_string("rx-1"));
    EXPECT_EQ(clicked, std::vector<std::string>{"rx-1"});
  }
  EXPECT_EQ(g_action_map_lookup_action(G_ACTION_MAP(app), kShowTransactionAction), nullptr);
  g_object_unref(app);
}

TEST(desktop_notifier, the_click_action_is_on_the_registered_application_from_the_start) {
  // As in the program: the application is registered before the window and its notifier exist,
  // so a click on a notification shown by an earlier run of the loop finds the action.
  GApplication* app = g_application_new("com.varkesto.notifiertest", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  ASSERT_EQ(g_application_get_default(), app);
  std::vector<std::string> clicked;
  {
    DesktopNotifier notifier([&](const std::string& id) { clicked.push_back(id); });
    ASSERT_TRUE(g_action_map_lookup_action(G_ACTION_MAP(app), kShowTransactionAction));
    g_action_group_activate_action(G_ACTION_GROUP(app), kShowTransactionAction,
                                   g_variant_new_string("tx-9"));
  }
  EXPECT_EQ(clicked, std::vector<std::string>{"tx-9"});
  EXPECT_EQ(g_action_map_lookup_action(G_ACTION_MAP(app), kShowTransactionAction), nullptr);
  g_object_unref(app);
}

TEST(window_watch, a_window_destroyed_first_is_left_alone) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  // Closing the window ends the program before the watch goes: its end must not touch the
  // destroyed window (a critical would abort here).
  GLogLevelFlags fatal = g_log_set_always_fatal(G_LOG_LEVEL_CRITICAL);
  std::vector<bool> shown;
  {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WindowWatch watch(GTK_WINDOW(window), [&](bool s, bool) { shown.push_back(s); });
    gtk_widget_show(window);
    while (!gtk_widget_get_mapped(window)) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gtk_widget_destroy(window);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
  g_log_set_always_fatal(fatal);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_TRUE(shown[1]);
}

TEST(window_watch, tells_shown_and_hidden) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::vector<bool> shown;
  {
    WindowWatch watch(GTK_WINDOW(window), [&](bool s, bool) { shown.push_back(s); });
    EXPECT_EQ(shown, std::vector<bool>{false});
    gtk_widget_show(window);
    while (!gtk_widget_get_mapped(window)) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gtk_widget_hide(window);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace varkesto::host
