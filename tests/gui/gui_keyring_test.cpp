// "Unlock with my login keyring" in the real window, with gnome-keyring-daemon on a private
// session bus: offered, turned on, and the wallet started again opens without its password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/gui/gui_harness.hpp"
#include "tests/host/private_bus.hpp"

namespace varkesto::gui {
namespace {

// The private bus unsets DISPLAY for its own daemon; the window needs it back.
struct KeepDisplay {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  void restore() const { setenv("DISPLAY", display.c_str(), 1); }
};

TEST(gui_keyring, the_login_keyring_opens_the_wallet_at_start) {
  KeepDisplay display;
  host::testing::PrivateBus bus;
  display.restore();
  host::testing::KeyringDaemon daemon(bus);
  Stack stack = Stack::load();
  TempHome home;
  {
    GuiApp app(stack);
    ASSERT_TRUE(app.waitFor("!document.querySelector('.splash')"));
    ASSERT_TRUE(app.waitForText("Create New Wallet", 30000)) << app.pageText();
    app.typeNewPassword();
    ASSERT_TRUE(app.waitFor("document.querySelector('.password-hint')")) << app.pageText();
    app.screenshot("onboarding-password");
    app.click("Create New Wallet");
    ASSERT_TRUE(app.waitForText("Emergency Backup & 2FA", 60000)) << app.pageText();
    app.click("Dismiss");
    ASSERT_TRUE(app.waitForText("Have you saved Shard C?")) << app.pageText();
    app.click("I Saved It");
    app.click("Shard Health");
    ASSERT_TRUE(app.waitForText("Unlock with my login keyring")) << app.pageText();
    app.js("document.querySelector('.lock-settings').scrollIntoView(); return true;");
    app.screenshot("lock-settings-keyring");
    app.js("document.querySelector('#keyring-unlock').click(); return true;");
    ASSERT_TRUE(app.waitForText("Login Keyring On")) << app.pageText();
    ASSERT_TRUE(app.waitFor("document.querySelector('#keyring-unlock').checked"));
    app.js("document.querySelector('.lock-settings').scrollIntoView(); return true;");
    app.screenshot("lock-settings-keyring-on");

    // The password's check (Argon2id at the default costs) runs beside the main loop: the
    // screen says it is unlocking while it runs.
    app.click("Lock now");
    ASSERT_TRUE(app.waitForText("Wallet Locked")) << app.pageText();
    app.maximise(true);
    app.type("#unlock-password", kGuiPassword);
    app.click("Unlock");
    EXPECT_TRUE(app.waitForText("Unlocking…", 5000)) << app.pageText();
    app.screenshot("unlocking");
    app.maximise(false);
    ASSERT_TRUE(app.waitFor("document.querySelector('.address-pill')")) << app.pageText();
  }
  GuiApp again(stack);
  ASSERT_TRUE(again.waitFor("!document.querySelector('.splash')"));
  EXPECT_TRUE(again.waitFor("document.querySelector('.address-pill')")) << again.pageText();
  EXPECT_EQ(again.js("return document.body.innerText.includes('Wallet Locked');"), "false");
}

}  // namespace
}  // namespace varkesto::gui
