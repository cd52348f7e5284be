// Start-up does not wait on the network: the page draws with system fonts, so a web font service
// that never answers must not hold the page back.
#include <gtest/gtest.h>

#include <set>

#include "tests/gui/gui_harness.hpp"
#include "tests/host/page_script.hpp"
#include "tests/support/silent_server.hpp"

namespace varkesto::gui {
namespace {

/// How many colours the widget's window shows: one while nothing but the background is drawn.
size_t coloursShown(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return 0;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
  if (!pixels) return 0;
  std::set<uint32_t> colours;
  const int stride = gdk_pixbuf_get_rowstride(pixels), channels = gdk_pixbuf_get_n_channels(pixels);
  const guchar* data = gdk_pixbuf_get_pixels(pixels);
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); y += 4)
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); x += 4) {
      const guchar* p = data + y * stride + x * channels;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  g_object_unref(pixels);
  return colours.size();
}

TEST(gui_startup, page_comes_up_while_the_web_font_service_never_answers) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (scripts/with-display)";
  testing::SilentServer proxy;
  // Every request of the web view goes through the silent proxy; the wallet's own requests are
  // native and do not.
  WebKitNetworkProxySettings* proxied =
      webkit_network_proxy_settings_new(proxy.url().c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default()),
      WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxied);
  webkit_network_proxy_settings_free(proxied);

  TempHome home;
  const Stack stack = Stack::load();
  host::App app(state::Settings{stack.walletService, stack.chainRpc, stack.explorer,
                                stack.priceService, "http://127.0.0.1:9/website",
                                "http://127.0.0.1:9/social"});
  // The page's own drawing (splash logo, then the onboarding screen) shows many colours; the
  // window and view backgrounds alone show one.
  GtkWidget* view = GTK_WIDGET(app.window().view());
  bool drawn = false;
  for (int i = 0; i < 200 && !drawn; ++i) {
    spin(50);
    drawn = coloursShown(view) > 16;
  }
  EXPECT_TRUE(drawn) << "the window shows " << coloursShown(view) << " colours";
  EXPECT_EQ(testing::evalInPage(app.window().view(),
                                "return document.body.innerText.includes('Create New Wallet');"),
            "true");
  EXPECT_GE(proxy.connections(), 1u) << "the web font request never reached the proxy";
}

}  // namespace
}  // namespace varkesto::gui
