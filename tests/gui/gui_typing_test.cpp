// Keystrokes through the native round trip: every character typed 1 ms apart reaches both the
// field and the controller, whole and in order, although the controller echoes each one back.
#include <gtest/gtest.h>

#include "tests/gui/gui_harness.hpp"

namespace varkesto::gui {
namespace {

TEST(gui_typing, two_hundred_characters_arrive_whole_and_in_order) {
  TempHome home;
  GuiApp app(Stack::load());
  // The splash stays 1.5 s: long enough for its two pictures.
  if (app.js("return !!document.querySelector('.splash');") == "true")
    app.screenshot("splash", true);
  ASSERT_TRUE(app.waitFor("!document.querySelector('.splash')"));
  app.click("Already have a wallet? Recover with Shard C & 2FA");
  ASSERT_TRUE(app.waitForText("Recover Existing Wallet")) << app.pageText();
  // Every patch the controller sends, merged: its echo of the field.
  app.js(R"(window.echo = {};
    const apply = window.varkestoView.apply;
    window.varkestoView.apply = (patch) => { Object.assign(window.echo, patch); apply(patch); };)");
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[(i * 7) % 62];
  app.type("#recover-address", text);
  const std::string want = nlohmann::json(text).dump();
  EXPECT_TRUE(app.waitFor("window.echo.recoverAddress === " + want))
      << app.js("return window.echo.recoverAddress;");
  EXPECT_EQ(app.js("return document.querySelector('#recover-address').value;"), want);
  app.screenshot("recover-typed");
}

}  // namespace
}  // namespace varkesto::gui
