// The emergency transfer in the real window: a wallet made with the wallet service, started
// again with the service gone, moves its USDG with Shard A and Shard C. Screenshots of each
// step.
#include <gtest/gtest.h>

#include <random>

#include "tests/gui/gui_harness.hpp"
#include "wallet/address.hpp"

namespace varkesto::gui {
namespace {

// Drives the window through two cases where Shard C matters: moving funds while the wallet service
// is unreachable, and replacing a key whose backup was never confirmed. Each test creates a wallet
// in a first window, closes it by leaving the scope, then opens and unlocks a second one under the
// same temporary home. The second window therefore has only what the first one saved. Steps depend
// on order, since each wait proves that the screen needed by the next click is there.
constexpr int kCreateTimeoutMs = 60000;

// Builds a fresh recipient of 40 hex digits, which is 20 bytes. The digits are lower case, and the
// transfer test relies on that when it compares the address shown in the preview.
std::string randomAddress() {
  std::random_device rd;
  std::string hex = "0x";
  for (int i = 0; i < 40; ++i) hex += "0123456789abcdef"[rd() % 16];
  return hex;
}

TEST(gui_emergency, moves_funds_with_shard_a_and_c_while_the_service_is_gone) {
  Stack stack = Stack::load();
  TempHome home;
  // Declared outside the first window's scope because the key is read there but typed into the
  // second window.
  std::string shardC;
  {
    GuiApp app(stack);
    ASSERT_TRUE(app.waitForText("Create New Wallet")) << app.pageText();
    app.typeNewPassword();
    app.click("Create New Wallet");
    ASSERT_TRUE(app.waitForText("Emergency Backup & 2FA", kCreateTimeoutMs)) << app.pageText();
    app.click("Show key");
    // The text is masked until the key is revealed, so reading it before the 0x prefix appears
    // could capture the mask instead of the key.
    ASSERT_TRUE(app.waitFor(
        "document.querySelector('.backup-key .masked-text').textContent.startsWith('0x')"));
    shardC = textOf(app, ".backup-key .masked-text");
    // The key has been revealed, so the dialog goes on to the exit kit without first asking
    // whether it was saved.
    app.click("Dismiss");
    ASSERT_TRUE(app.waitForText("Save Exit Kit")) << app.pageText();
    app.click("Not Now");
    ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
  }
  // A copy, so only the second window loses the service; the test itself still uses the address in
  // the first stack for funding.
  Stack gone = stack;
  gone.walletService = "http://127.0.0.1:9";  // nothing listens there
  GuiApp app(gone);
  ASSERT_TRUE(app.waitFor("!document.querySelector('.splash')"));
  app.unlock();
  ASSERT_TRUE(app.waitForText("Service not answering")) << app.pageText();
  app.screenshot("emergency-header");
  app.click("Send");
  ASSERT_TRUE(app.waitForText("The wallet service is not answering")) << app.pageText();
  app.screenshot("emergency-send-offer");
  app.click("Emergency Transfer");
  ASSERT_TRUE(app.waitFor("document.querySelector('#emergency-key')")) << app.pageText();

  // A key that is not this wallet's Shard C is refused with its own sentence.
  app.type("#emergency-key", "0x" + std::string(63, '1') + "2");
  // The key typed above has all 64 hex digits, 63 ones and a two, so it is not its length that
  // gets it refused.
  app.click("Check Shard C");
  ASSERT_TRUE(app.waitForText("This key is not the wallet's Shard C")) << app.pageText();
  app.screenshot("emergency-wrong-key");
  app.type("#emergency-key", shardC);
  app.click("Check Shard C");
  ASSERT_TRUE(app.waitForText("What to move")) << app.pageText();
  app.click("USDG");
  const std::string to = randomAddress();
  app.type("#emergency-recipient", to);
  app.type("#emergency-amount", "4");
  app.screenshot("emergency-form");
  app.click("Review");
  // The device key holds nothing yet: the funding step with its address and QR code.
  ASSERT_TRUE(app.waitForText("Waiting for the ETH to arrive", 30000)) << app.pageText();
  const std::string device = textOf(app, ".address-full");
  EXPECT_EQ(app.decodeQr("img[alt='Device Key Address QR Code']"), device);
  app.screenshot("emergency-funding");
  // Gives the device key ETH for gas but no USDG, so the 4 USDG being moved cannot come from this
  // funding.
  post(stack.walletService + "/dev/fund", {{"address", device}, {"eth", "0.5"}, {"usdg", "0"}});
  ASSERT_TRUE(app.waitForText("Device key pays for gas", 30000)) << app.pageText();
  std::string shown = textOf(app, ".recipient-full");
  // The preview shows the address in groups of four with mixed-case checksum letters; spaces and
  // case are removed before comparing it with the lower-case original.
  std::erase(shown, ' ');
  EXPECT_EQ(wallet::lowerCase(shown), to) << "the whole recipient";
  app.screenshot("emergency-preview");
  app.click("Confirm & Send");
  ASSERT_TRUE(app.waitForText("Transfer Complete", 30000)) << app.pageText();
  app.screenshot("emergency-complete", true);
  app.click("Shard Health");
  ASSERT_TRUE(app.waitForText("Move funds without the wallet service")) << app.pageText();
  app.screenshot("emergency-shard-health");
}

TEST(gui_emergency, a_backup_never_saved_is_told_and_shard_c_is_replaced) {
  Stack stack = Stack::load();
  TempHome home;
  {
    GuiApp app(stack);
    ASSERT_TRUE(app.waitForText("Create New Wallet")) << app.pageText();
    app.typeNewPassword();
    app.click("Create New Wallet");
    ASSERT_TRUE(app.waitForText("Emergency Backup & 2FA", kCreateTimeoutMs)) << app.pageText();
  }  // the window closes with the backup dialog open
  GuiApp app(stack);
  ASSERT_TRUE(app.waitFor("!document.querySelector('.splash')"));
  app.unlock();
  ASSERT_TRUE(app.waitForText("Recovery Key Never Saved")) << app.pageText();
  app.screenshot("backup-never-saved-toast", true);
  app.click("Shard Health");
  ASSERT_TRUE(app.waitForText("Not saved")) << app.pageText();
  // The page must not claim an offline copy of a key that nobody has confirmed saving.
  EXPECT_EQ(app.js("return document.body.innerText.includes('exists strictly offline');"), "false");
  app.screenshot("backup-never-saved");
  app.click("Replace Shard C");
  ASSERT_TRUE(app.waitForText("Emergency Backup & 2FA")) << app.pageText();
  app.click("Show key");
  ASSERT_TRUE(app.waitFor(
      "document.querySelector('.backup-key .masked-text').textContent.startsWith('0x')"));
  app.screenshot("replace-shard-c-new-key");
  // The new key's backup is confirmed before anything else: no way past it to the 2FA pairing.
  EXPECT_EQ(app.js("return document.body.innerText.includes('Set Up 2FA Now');"), "false");
  // Dismissing after the key was shown confirms the new backup, and the test expects the
  // replacement to complete only after this click.
  app.click("Dismiss");
  ASSERT_TRUE(app.waitForText("Shard C Replaced", 30000)) << app.pageText();
  app.screenshot("replace-shard-c-done", true);
  EXPECT_TRUE(app.waitForText("Enrolled")) << app.pageText();
  EXPECT_TRUE(app.waitForText("an exit kit saved before names the old key")) << app.pageText();
  app.screenshot("replace-shard-c-shard-health");
}

}  // namespace
}  // namespace varkesto::gui
