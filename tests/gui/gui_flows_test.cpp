// The real program under Xvfb against the dev stack, driven through its page as a user would:
// creation and backup, the Wallet view, a transfer, Receive, 2FA pairing, reset and recovery.
// Each test writes screenshots of the screens it passes through at 900 and 600 px.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "tests/gui/gui_harness.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"

namespace varkesto::gui {
namespace {

constexpr int kCreateTimeoutMs = 60000;  // up to three registration attempts, 2.5 s apart

// A toast with this title (and message) is on screen.
std::string toastShown(const std::string& title, const std::string& message) {
  return "[...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(" +
         jsText(title) + ") && t.textContent.includes(" + jsText(message) + "))";
}

void startOnOnboarding(GuiApp& app) {
  ASSERT_TRUE(app.waitFor("!document.querySelector('.splash')")) << app.pageText();
  ASSERT_TRUE(app.waitForText("Create New Wallet")) << app.pageText();
}

// Creates a wallet from the onboarding screen; once the backup dialog shows, answers the address
// as the header shows it (shortened).
std::string createWallet(GuiApp& app) {
  startOnOnboarding(app);
  app.typeNewPassword();
  app.click("Create New Wallet");
  EXPECT_TRUE(app.waitForText("Emergency Backup & 2FA", kCreateTimeoutMs)) << app.pageText();
  EXPECT_TRUE(app.waitFor(toastShown("Account Initialized", "threshold account is ready")));
  const auto address = nlohmann::json::parse(
      app.js("return document.querySelector('.address-pill')?.textContent ?? '';"));
  return address.get<std::string>();
}

// Reads the key text from the backup dialog, revealing it first when needed.
std::string revealBackupKey(GuiApp& app) {
  if (textOf(app, ".backup-key .masked-text").rfind("0x", 0) != 0) app.click("Show key");
  EXPECT_TRUE(app.waitFor(
      "document.querySelector('.backup-key .masked-text').textContent.startsWith('0x')"));
  return textOf(app, ".backup-key .masked-text");
}

// Dismisses the backup dialog of a new wallet whose key was neither revealed nor copied: it asks
// once whether the key is saved.
void dismissUnseenBackup(GuiApp& app) {
  app.click("Dismiss");
  ASSERT_TRUE(app.waitForText("Have you saved Shard C?")) << app.pageText();
  app.click("I Saved It");
  // The next step of a creation: the exit kit, offered once.
  ASSERT_TRUE(app.waitForText("Save Exit Kit")) << app.pageText();
  app.click("Not Now");
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
}

// True while the keyboard focus is inside the front dialog.
constexpr const char* kFocusInDialog =
    "(() => { const d = [...document.querySelectorAll('[role=dialog]')].pop();"
    " return !!d && d.contains(document.activeElement); })()";

// Starts the pairing with `button` and confirms a real code; answers the secret.
std::string pairAuthenticator(GuiApp& app, const std::string& button) {
  app.click(button);
  EXPECT_TRUE(app.waitFor("document.querySelector('.secret')?.textContent.length > 0"))
      << app.pageText();
  EXPECT_TRUE(app.waitFor(toastShown("Pairing Ready", "Scan the QR code")));
  const std::string secret = textOf(app, ".secret");
  EXPECT_NE(app.decodeQr("img[alt='Authenticator QR Code']").find("secret=" + secret),
            std::string::npos);
  app.screenshot("2fa-pairing");
  app.type("input[placeholder='Enter 6-digit code']", totpCode(secret));
  // Enter in the code field confirms it.
  app.js("document.querySelector(\"input[placeholder='Enter 6-digit code']\").focus();");
  app.key(GDK_KEY_Return);
  EXPECT_TRUE(app.waitForText("Two-factor protection is active")) << app.pageText();
  EXPECT_TRUE(
      app.waitFor(toastShown("2FA Enabled", "Emergency recovery with TOTP is now active.")));
  return secret;
}

std::string randomAddress() {
  std::random_device rd;
  std::string hex = "0x";
  for (int i = 0; i < 40; ++i) hex += "0123456789abcdef"[rd() % 16];
  return hex;
}

class gui_flows : public ::testing::Test {
 protected:
  Stack stack_ = Stack::load();
  TempHome home_;
};

TEST_F(gui_flows, a_saved_wallet_that_cannot_be_loaded_says_why_and_keeps_the_key) {
  const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  std::filesystem::create_directories(home_.vaultFile().parent_path());
  std::ofstream(home_.vaultFile()) << key;
  const auto store = home_.vaultFile().parent_path() / "local_store.db";
  struct Case {
    const char* shot;
    std::string storeBytes;  // empty: no store file at all
    const char* says;
  } cases[] = {
      {"saved-wallet-corrupt-store", std::string(8192, 'x'), "file is not a database"},
      {"saved-wallet-missing-store", "", "the local store holds no wallet for it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    std::filesystem::remove(store);
    if (!c.storeBytes.empty()) std::ofstream(store, std::ios::binary) << c.storeBytes;
    GuiApp app(stack_);
    ASSERT_TRUE(app.waitFor("!document.querySelector('.splash')"));
    ASSERT_TRUE(app.waitForText("Saved Wallet Unavailable")) << app.pageText();
    EXPECT_TRUE(app.waitForText(c.says)) << app.pageText();
    EXPECT_EQ(app.js("return document.body.innerText.includes('Create New Wallet');"), "false");
    app.screenshot(c.shot);
    app.click("Try Again");
    EXPECT_TRUE(app.waitForText("Saved Wallet Unavailable"));
    std::ifstream in(home_.vaultFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), key);
  }
}

TEST_F(gui_flows, create_wallet_shows_backup_then_wallet_view) {
  post(stack_.priceService + "/dev/price", {{"usd", 2000}});
  GuiApp app(stack_);
  startOnOnboarding(app);
  app.screenshot("onboarding");
  app.click("What is a self-custody wallet?");
  ASSERT_TRUE(app.waitForText("exclusive ownership of your digital assets"));
  app.screenshot("onboarding-faq");

  const std::string shortAddress = createWallet(app);
  EXPECT_TRUE(std::filesystem::exists(home_.vaultFile()));
  // Masked until the eye is pressed: one dot per character of the key.
  EXPECT_EQ(textOf(app, ".backup-key .masked-text"), [] {
    std::string dots;
    for (int i = 0; i < 66; ++i) dots += "\u2022";
    return dots;
  }());
  app.screenshot("backup-masked");
  const std::string key = revealBackupKey(app);
  EXPECT_EQ(key.size(), 66u);
  // Shown whole: the key wraps inside its box, nothing is cut off.
  EXPECT_EQ(app.js("const e = document.querySelector('.backup-key .masked-text');"
                   " return e.scrollWidth <= e.clientWidth;"),
            "true");
  app.click("Copy Shard C Key");
  EXPECT_TRUE(app.waitFor(toastShown("Copied", "Shard C Key copied to clipboard")));
  const gint64 copiedAt = g_get_monotonic_time();
  gchar* clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_EQ(std::string(clip ? clip : ""), key);
  g_free(clip);
  // Never the primary selection: a middle click elsewhere must not paste the key.
  gchar* primary = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
  EXPECT_EQ(std::string(primary ? primary : "").find(key), std::string::npos);
  g_free(primary);
  app.screenshot("backup-revealed", true);  // the toast in front of the dialog

  app.click("Dismiss");
  ASSERT_TRUE(app.waitForText("Save Exit Kit")) << app.pageText();
  app.screenshot("exit-kit-offered");
  app.click("Not Now");
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
  // Registration funds the account with 1 ETH and 1000 USDG: 1000 + 1 x 2000.
  EXPECT_TRUE(app.waitFor("document.querySelector('.total-amount')?.textContent === '$3,000.00'"))
      << textOf(app, ".total-amount");
  EXPECT_TRUE(app.waitForText("Two-Factor Recovery Not Configured"));
  EXPECT_TRUE(app.waitForText("View Backup Key"));
  // The registration's USDG arrives as an incoming transfer, found without a Sync.
  EXPECT_TRUE(
      app.waitFor("[...document.querySelectorAll('.tx-amount.in')].some((e) => "
                  "e.textContent === '+1000 USDG')"))
      << textOf(app, ".history .panel");
  // And its ETH, read from the explorer's account list.
  EXPECT_TRUE(
      app.waitFor("[...document.querySelectorAll('.tx-amount.in')].some((e) => "
                  "e.textContent === '+1 ETH')"))
      << textOf(app, ".history .panel");
  EXPECT_EQ(shortAddress.size(), 13u) << shortAddress;
  app.screenshot("wallet");

  app.click("Tokens");
  ASSERT_TRUE(app.waitForText("Robinhood Global Dollar"));
  EXPECT_TRUE(app.waitForText("1000.00 USDG"));
  EXPECT_TRUE(app.waitForText("1.0000 ETH"));
  app.screenshot("tokens");
  app.click("Shard Health");
  ASSERT_TRUE(app.waitForText("Backup Shard C Private Key (In Memory Only)"));
  EXPECT_TRUE(app.waitForText("Online"));  // the service's health check answered
  app.screenshot("shard-health");

  // Started again on this computer: locked until the password is given; then the saved
  // wallet, without Shard C in memory.
  GuiApp again(stack_);
  ASSERT_TRUE(again.waitFor("!document.querySelector('.splash')"));
  ASSERT_TRUE(again.waitForText("Wallet Locked")) << again.pageText();
  again.screenshot("unlock");
  again.type("#unlock-password", "not the password");
  again.click("Unlock");
  ASSERT_TRUE(again.waitForText("Wrong password")) << again.pageText();
  again.screenshot("unlock-wrong-password");
  again.unlock();
  ASSERT_TRUE(again.waitFor("document.querySelector('.address-pill')")) << again.pageText();
  EXPECT_EQ(textOf(again, ".address-pill"), shortAddress);
  EXPECT_TRUE(again.waitForText("Two-Factor Recovery Not Configured"));
  EXPECT_EQ(again.js("return document.body.innerText.includes('View Backup Key');"), "false");
  again.click("Shard Health");
  EXPECT_TRUE(again.waitForText("Offline Recovery Protection")) << again.pageText();
  again.screenshot("shard-health-restarted");
  again.click("5 min");
  ASSERT_TRUE(
      again.waitFor("document.querySelector('.lock-choices .chosen')?.textContent === "
                    "'5 min'"));
  again.js("document.querySelector('.lock-settings').scrollIntoView(); return true;");
  again.screenshot("lock-settings");
  // The header's lock: back to the unlock screen, the wallet out of sight.
  again.click("Lock now");
  ASSERT_TRUE(again.waitForText("Wallet Locked")) << again.pageText();
  EXPECT_EQ(again.js("return !!document.querySelector('.address-pill');"), "false");
  again.unlock();
  ASSERT_TRUE(again.waitFor("document.querySelector('.address-pill')")) << again.pageText();

  // 30 s after the copy the clipboard no longer holds the key.
  while (g_get_monotonic_time() - copiedAt < 31 * G_USEC_PER_SEC) spin(200);
  clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_EQ(std::string(clip ? clip : ""), "");
  g_free(clip);
}

// Sends 0.01 ETH to a fresh address through the Send dialog's form and preview, and checks the
// toast, the new history row and the recipient's balance on the chain.
void sendEth(GuiApp& app, const Stack& stack, const std::string& shots) {
  app.click("Send");
  ASSERT_TRUE(app.waitForText("Recipient Address"));
  app.click("ETH");
  // The balance once read, not the "0.0000" before the first refresh.
  ASSERT_TRUE(app.waitFor(R"(/Available: (?!0\.0000 )\d+\.\d{4} ETH/)"
                          ".test(document.body.innerText)"))
      << app.pageText();
  const std::string recipient = randomAddress();
  app.type("#send-recipient", recipient);
  app.type("input[placeholder='0.0']", "0.01");
  if (!shots.empty()) app.screenshot(shots + "-form");
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Simulation Passed")) << app.pageText();
  EXPECT_TRUE(app.waitForText("Robinhood Chain (4663)"));
  EXPECT_TRUE(app.waitForText("0.01 ETH"));
  // The most it may cost: all its gas at maxFeePerGas, beside the estimate.
  EXPECT_TRUE(app.waitFor(R"(/up to 0\.\d{6} ETH/.test(document.querySelector('.fee').innerText))"))
      << app.pageText();
  // For ETH the amount and its fee as one total, the estimate and the most it may be.
  EXPECT_TRUE(app.waitFor(R"(/Total with fee\s*approx\. 0\.01\d* ETH\s*up to 0\.01\d* ETH/)"
                          ".test(document.querySelector('.details').innerText)"))
      << textOf(app, ".details");
  // The whole recipient, in EIP-55 form, in groups of four.
  std::string grouped = wallet::checksumAddress(recipient).substr(0, 2);
  for (std::size_t i = 2; i < 42; i += 4)
    grouped += (i > 2 ? " " : "") + wallet::checksumAddress(recipient).substr(i, 4);
  EXPECT_EQ(textOf(app, ".recipient-full"), grouped);
  if (!shots.empty()) app.screenshot(shots + "-preview");
  app.click("Confirm & Send");
  const std::string shortRecipient = recipient.substr(0, 6) + "..." + recipient.substr(38);
  ASSERT_TRUE(
      app.waitFor(toastShown("Transfer Complete", "Sent 0.01 ETH to " + shortRecipient), 60000))
      << app.pageText();
  EXPECT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
  EXPECT_TRUE(app.waitFor("document.querySelector('.tx-row')")) << app.pageText();
  EXPECT_EQ(textOf(app, ".tx-row .tx-counterparty"), shortRecipient);
  EXPECT_EQ(textOf(app, ".tx-row .tx-amount"), "-0.01 ETH");
  // The chain agrees once the bundler has bundled it: the recipient holds exactly 0.01 ETH.
  nlohmann::json balance;
  for (int poll = 0; poll < 300; ++poll) {
    balance = nlohmann::json::parse(post(stack.chainRpc, {{"jsonrpc", "2.0"},
                                                          {"id", 1},
                                                          {"method", "eth_getBalance"},
                                                          {"params", {recipient, "latest"}}}));
    if (balance["result"] != "0x0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(balance["result"], "0x2386f26fc10000");
}

TEST_F(gui_flows, send_eth_through_preview_records_the_transfer) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  sendEth(app, stack_, "send");
  EXPECT_TRUE(app.waitForText("Confirmed"));
  app.screenshot("wallet-history");
  app.maximise(true);
  app.screenshot("wallet-history");
  app.maximise(false);
  // What the operation left at the EntryPoint counts as held ETH, shown apart.
  app.click("Sync");
  app.click("Tokens");
  EXPECT_TRUE(app.waitForText("EntryPoint gas deposit")) << app.pageText();
  app.screenshot("tokens-deposit");
}

TEST_F(gui_flows, a_transfer_that_would_revert_is_not_shown_as_passed) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Send");
  app.click("ETH");
  ASSERT_TRUE(app.waitFor(R"(/Available: (?!0\.0000 )\d+\.\d{4} ETH/)"
                          ".test(document.body.innerText)"));
  // The token contract takes no ETH: the estimate reverts.
  app.type("#send-recipient", "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168");
  app.type("input[placeholder='0.0']", "0.01");
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Transfer Would Revert")) << app.pageText();
  EXPECT_TRUE(app.waitForText("Not known"));
  EXPECT_EQ(app.js("return document.body.innerText.includes('Simulation Passed');"), "false");
  app.screenshot("send-preview-revert");
}

TEST_F(gui_flows, a_prefund_the_wallet_cannot_pay_is_refused_in_the_preview) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Receive");
  ASSERT_TRUE(app.waitFor("document.querySelector('.address-full')"));
  const std::string address = textOf(app, ".address-full");
  app.click("Done");
  // This wallet's own account keeps 1,000 wei: far from any network fee.
  post(stack_.chainRpc, {{"jsonrpc", "2.0"},
                         {"id", 1},
                         {"method", "anvil_setBalance"},
                         {"params", {address, "0x3e8"}}});
  app.click("Send");
  ASSERT_TRUE(app.waitForText("Recipient Address"));
  app.type("#send-recipient", randomAddress());
  app.type("input[placeholder='0.0']", "1");
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Transfer Would Fail")) << app.pageText();
  EXPECT_TRUE(app.waitForText("does not hold enough ETH to pay this transfer's network fee"));
  EXPECT_EQ(app.js("return document.body.innerText.includes('AA21');"), "false");
  app.screenshot("send-preview-prefund");
}

TEST_F(gui_flows, a_chain_that_does_not_answer_shows_in_the_header) {
  // The service and its chain work; this program's own chain address answers nothing.
  Stack deaf = stack_;
  deaf.chainRpc = "http://127.0.0.1:9";
  GuiApp app(deaf);
  createWallet(app);
  dismissUnseenBackup(app);
  ASSERT_TRUE(app.waitFor("document.querySelector('.chain-badge')", 30000)) << app.pageText();
  EXPECT_TRUE(app.waitForText("Not answering"));
  app.click("Sync");
  EXPECT_TRUE(app.waitFor(toastShown("Sync Failed", "The chain did not answer."), 30000))
      << app.pageText();
  app.screenshot("chain-not-answering", true);
}

TEST_F(gui_flows, keyboard_stays_in_dialogs_and_escape_closes_them) {
  GuiApp app(stack_);
  createWallet(app);
  // Escape on the unseen backup asks first; the question is part of the dialog.
  app.key(GDK_KEY_Escape);
  ASSERT_TRUE(app.waitForText("Have you saved Shard C?")) << app.pageText();
  app.screenshot("backup-asking");
  app.click("I Saved It");
  // The exit kit's offer is a dialog too: Escape says "Not now".
  ASSERT_TRUE(app.waitForText("Save Exit Kit")) << app.pageText();
  app.key(GDK_KEY_Escape);
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));

  app.click("Send");
  ASSERT_TRUE(app.waitForText("Recipient Address"));
  app.click("ETH");
  ASSERT_TRUE(app.waitFor(R"(/Available: (?!0\.0000 )\d+\.\d{4} ETH/)"
                          ".test(document.body.innerText)"));
  app.type("#send-recipient", randomAddress());
  app.type("input[placeholder='0.0']", "0.01");
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Simulation Passed")) << app.pageText();
  // Shift+Tab from the first control, and Tab round the whole dialog, never leave it.
  app.js("document.querySelector('.back-link').focus();");
  app.key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(app.waitFor(kFocusInDialog, 2000))
      << app.js("return document.activeElement.outerHTML;");
  for (int i = 0; i < 12; ++i) {
    app.key(GDK_KEY_Tab);
    EXPECT_TRUE(app.waitFor(kFocusInDialog, 2000)) << i;
  }
  app.key(GDK_KEY_Escape);
  EXPECT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')")) << app.pageText();

  app.click("Receive");
  ASSERT_TRUE(app.waitFor("document.querySelector('.address-full')"));
  app.key(GDK_KEY_Escape);
  EXPECT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
}

TEST_F(gui_flows, receive_qr_reads_the_address) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Receive");
  ASSERT_TRUE(app.waitFor("document.querySelector(\"img[alt='Wallet Address QR Code']\")"))
      << app.pageText();
  const std::string shown = textOf(app, ".address-full");
  EXPECT_EQ(app.decodeQr("img[alt='Wallet Address QR Code']"), shown);
  EXPECT_EQ(shown.size(), 42u) << shown;
  app.screenshot("receive");
  app.click("Done");
  EXPECT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
}

TEST_F(gui_flows, pairing_with_a_real_code_turns_2fa_active) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("2FA Recovery");
  ASSERT_TRUE(app.waitForText("Emergency Two-Factor (2FA)"));
  app.screenshot("2fa-setup");
  pairAuthenticator(app, "Set Up Authenticator");
  app.screenshot("2fa-active");
  app.click("Wallet");
  ASSERT_TRUE(app.waitFor("document.querySelector('.wallet-view')"));
  EXPECT_EQ(
      app.js("return document.body.innerText.includes('Two-Factor Recovery Not Configured');"),
      "false");
}

TEST_F(gui_flows, reset_asks_first_cancel_keeps_ok_resets) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  // The new wallet holds funds and has no 2FA: Shard C alone could not recover it.
  app.click("Reset Wallet / Start Afresh");
  ASSERT_TRUE(app.waitFor(toastShown("Reset Refused", "two-factor recovery is not set up")))
      << app.pageText();
  app.screenshot("reset-refused", true);
  app.click("2FA Recovery");
  ASSERT_TRUE(app.waitForText("Emergency Two-Factor (2FA)"));
  pairAuthenticator(app, "Set Up Authenticator");
  app.click("Reset Wallet / Start Afresh");
  ASSERT_TRUE(
      app.waitForText("Are you sure you want to reset this wallet from this device? Make "
                      "sure you have backed up your keys before resetting."))
      << app.pageText();
  app.screenshot("reset-confirmation");
  app.click("Cancel");
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
  EXPECT_TRUE(app.waitFor("document.querySelector('.address-pill')"));
  EXPECT_TRUE(std::filesystem::exists(home_.vaultFile()));

  app.click("Reset Wallet / Start Afresh");
  ASSERT_TRUE(app.waitForText("Are you sure you want to reset")) << app.pageText();
  app.click("Reset Wallet");
  ASSERT_TRUE(app.waitForText("Create New Wallet")) << app.pageText();
  EXPECT_TRUE(app.waitFor(toastShown("Wallet Reset", "Local wallet state cleared.")));
  EXPECT_FALSE(std::filesystem::exists(home_.vaultFile()));
  app.screenshot("after-reset");

  // The reset's key was put aside: the next wallet's Shard Health lists it with its wallet, and
  // a removal asked for in the page is refused while the chain may count it as an owner.
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Shard Health");
  ASSERT_TRUE(app.waitForText("Replaced Device Keys")) << app.pageText();
  EXPECT_EQ(textOf(app, ".archived-key-detail").rfind("Wallet 0x", 0), 0u)
      << textOf(app, ".archived-key-detail");
  app.js("document.querySelector('.archived-keys').scrollIntoView(); return true;");
  app.screenshot("archived-keys");
  app.click("Remove");
  ASSERT_TRUE(app.waitForText("Remove for good, if the chain shows it owns nothing?"));
  app.js("document.querySelector('.archived-keys').scrollIntoView(); return true;");
  app.screenshot("archived-key-confirm");
  app.click("Remove Key");
  ASSERT_TRUE(app.waitFor("document.querySelector('.archived-keys [role=alert]')"))
      << app.pageText();
  EXPECT_NE(textOf(app, ".archived-keys [role=alert]").find("It is kept."), std::string::npos)
      << textOf(app, ".archived-keys [role=alert]");
  EXPECT_EQ(app.js("return document.querySelectorAll('.archived-key').length;"), "1");
  app.js("document.querySelector('.archived-keys').scrollIntoView(); return true;");
  app.screenshot("archived-key-kept");
}

TEST_F(gui_flows, replace_the_service_credential_asks_first_then_replaces) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Shard Health");
  ASSERT_TRUE(app.waitForText("Replace the service credential")) << app.pageText();
  app.screenshot("shard-health-credential");
  app.click("Replace the service credential");
  EXPECT_EQ(answerConfirmation(true, "credential-confirmation"),
            "Replace the service credential? The wallet service issues a new credential for this "
            "wallet and the current one stops working at once.");
  EXPECT_TRUE(app.waitFor(toastShown("Credential Replaced", "the old one no longer works.")))
      << app.pageText();
  app.screenshot("credential-replaced", true);
}

// One JSON-RPC call to the dev chain; answers its result.
nlohmann::json chainCall(const Stack& stack, const std::string& method, nlohmann::json params) {
  return nlohmann::json::parse(post(stack.chainRpc, {{"jsonrpc", "2.0"},
                                                     {"id", 1},
                                                     {"method", method},
                                                     {"params", std::move(params)}}))["result"];
}

TEST_F(gui_flows, withdraw_gas_deposit_shows_the_deposit_and_asks_with_the_amount) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Receive");
  ASSERT_TRUE(app.waitFor("document.querySelector('.address-full')"));
  std::string address = textOf(app, ".address-full");
  std::erase(address, ' ');
  app.click("Done");
  app.click("Shard Health");
  ASSERT_TRUE(app.waitForText("Replace the service credential")) << app.pageText();
  EXPECT_EQ(app.pageText().find("Withdraw gas deposit"), std::string::npos) << "no deposit yet";
  // 0.1 ETH into the account's EntryPoint deposit (depositTo) from a funded stranger.
  const std::string from = "0x" + std::string(36, '0') + "dec0";
  chainCall(stack_, "anvil_setBalance", {from, "0xde0b6b3a7640000"});
  chainCall(stack_, "anvil_impersonateAccount", {from});
  const std::string depositTo = "0xb760faf9" + std::string(24, '0') + address.substr(2);
  const std::string hash = chainCall(stack_, "eth_sendTransaction",
                                     {{{"from", from},
                                       {"to", std::string(wallet::kEntryPointV06)},
                                       {"value", "0x16345785d8a0000"},
                                       {"data", depositTo},
                                       {"maxFeePerGas", "0x174876e800"}}})
                               .get<std::string>();
  for (int i = 0; i < 100 && chainCall(stack_, "eth_getTransactionReceipt", {hash}).is_null(); ++i)
    spin(50);
  chainCall(stack_, "anvil_stopImpersonatingAccount", {from});
  app.click("Sync");
  ASSERT_TRUE(app.waitForText("Gas Deposit: 0.1000 ETH", 30000)) << app.pageText();
  app.screenshot("shard-health-gas-deposit");
  app.click("Withdraw gas deposit");
  const std::string question = answerConfirmation(true, "withdraw-deposit-confirmation");
  EXPECT_EQ(question.rfind("Withdraw 0.09", 0), 0u) << question;
  EXPECT_NE(question.find("of the gas deposit (0.1 ETH)"), std::string::npos) << question;
  EXPECT_TRUE(app.waitFor(toastShown("Deposit Withdrawn", "ETH from the gas deposit"), 30000))
      << app.pageText();
  app.screenshot("withdraw-deposit-complete", true);
  // In the history it is a withdrawal, not a send to the wallet itself.
  app.click("Wallet");
  ASSERT_TRUE(app.waitForText("Gas deposit withdrawal", 30000)) << app.pageText();
  app.screenshot("withdraw-deposit-history", true);
}

TEST_F(gui_flows, recover_with_shard_c_and_a_code_on_a_second_computer) {
  GuiApp first(stack_);
  const std::string shortAddress = createWallet(first);
  const std::string key = revealBackupKey(first);
  const std::string secret = pairAuthenticator(first, "Set Up 2FA Now");
  first.click("Wallet");
  first.click("Receive");  // the address in full
  ASSERT_TRUE(first.waitFor("document.querySelector('.address-full')"));
  const std::string fullAddress = textOf(first, ".address-full");
  first.click("Done");

  TempHome secondHome;
  GuiApp second(stack_);
  startOnOnboarding(second);
  second.click("Already have a wallet? Recover with Shard C & 2FA");
  ASSERT_TRUE(second.waitForText("Recover Existing Wallet"));
  second.type("#recover-address", fullAddress);
  second.type("#recover-key", key);
  second.type("#recover-code", totpCode(secret));
  second.typeNewPassword();
  second.screenshot("recover");
  second.click("Recover Wallet");
  ASSERT_TRUE(second.waitFor(toastShown("Wallet Recovered", "authorized on this device"), 60000))
      << second.pageText();
  ASSERT_TRUE(second.waitFor("document.querySelector('.address-pill')"));
  // A recovered wallet is shown in EIP-55 form, as on the first computer.
  EXPECT_EQ(textOf(second, ".address-pill"), shortAddress);
  EXPECT_TRUE(std::filesystem::exists(secondHome.vaultFile()));
  EXPECT_EQ(second.js("return document.body.innerText.includes('Two-Factor Recovery');"), "false");
  second.screenshot("recovered");
  // The new device key and the looked-up api key sign a transfer with the service.
  sendEth(second, stack_, "");

  // The first computer learns from the chain that its key was replaced, and says so.
  first.click("Sync");
  first.click("Shard Health");
  EXPECT_TRUE(first.waitForText("Replaced", 30000)) << first.pageText();
  // Two shards cannot sign from here: the quorum is not shown armed.
  EXPECT_TRUE(first.waitForText("Quorum Degraded: Shard A replaced")) << first.pageText();
  first.screenshot("shard-health-replaced");
  first.click("Wallet");
  first.click("Send");
  EXPECT_TRUE(first.waitForText("is no longer an owner of this wallet")) << first.pageText();
  first.screenshot("send-form-replaced");
}

}  // namespace
}  // namespace varkesto::gui

namespace varkesto::gui {
namespace {

// Sends `amount` ETH to a fresh address through the dialog and waits for `toastJs`.
void sendAndSee(GuiApp& app, const std::string& amount, const std::string& toastJs) {
  app.click("Send");
  ASSERT_TRUE(app.waitForText("Recipient Address"));
  app.click("ETH");
  ASSERT_TRUE(app.waitFor(R"(/Available: (?!0\.0000 )\d+\.\d{4} ETH/)"
                          ".test(document.body.innerText)"))
      << app.pageText();
  app.type("#send-recipient", randomAddress());
  app.type("input[placeholder='0.0']", amount);
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Simulation Passed")) << app.pageText();
  app.click("Confirm & Send");
  ASSERT_TRUE(app.waitFor(toastJs, 60000)) << app.pageText();
}

class gui_transfer_states : public ::testing::Test {
 protected:
  Stack stack_ = Stack::load();
  TempHome home_;
};

TEST_F(gui_transfer_states, confirmed_failed_and_pending_show_in_history_wallet_and_tokens) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Receive");
  ASSERT_TRUE(app.waitFor("document.querySelector('.address-full')"));
  const std::string wallet = textOf(app, ".address-full");
  app.click("Done");
  auto failNext = [&](unsigned status, const std::string& body, int count = 1) {
    post(stack_.walletService + "/dev/bundler-failures",
         {{"count", count}, {"status", status}, {"body", body}, {"sender", wallet}});
  };

  sendAndSee(app, "0.01", toastShown("Transfer Complete", "Sent 0.01 ETH"));
  // The service answers 503 without submitting: the outcome is unknown, so the transfer waits
  // for the chain and the dialog closes saying so.
  failNext(503, "upstream busy");
  sendAndSee(app, "0.03", toastShown("Transfer Submitted", "was submitted and is pending"));
  EXPECT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
  // The bundler refuses, in the service's words: not sent, with the dialog left open for another
  // try.
  failNext(400, R"({"error":{"code":-32500,"message":"AA21 didn't pay prefund"}})");
  sendAndSee(app, "0.02", toastShown("Transfer Failed", "Not sent: "));
  // The unknown one is submitted again, identical, until the chain settles it: kept from the
  // bundler here so that it stays pending for the screens below.
  failNext(503, "upstream busy", 1000);
  app.click("Back");
  app.click("Cancel");
  EXPECT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));

  // The three sends, and below them the USDG and ETH the registration funded the wallet with,
  // found in the token's logs and by the explorer as receives (confirmed by definition).
  EXPECT_TRUE(app.waitFor("document.querySelectorAll('.tx-row').length === 5")) << app.pageText();
  EXPECT_EQ(textOf(app, ".tx-row:nth-child(1) .tx-status"), "Failed");
  EXPECT_EQ(textOf(app, ".tx-row:nth-child(2) .tx-status"), "Pending");
  EXPECT_EQ(textOf(app, ".tx-row:nth-child(3) .tx-status"), "Confirmed");
  EXPECT_EQ(textOf(app, ".tx-row:nth-child(4) .tx-status"), "Confirmed");
  EXPECT_EQ(textOf(app, ".tx-row:nth-child(4) .tx-amount").rfind("+", 0), 0u);
  EXPECT_EQ(textOf(app, ".tx-row:nth-child(5) .tx-amount").rfind("+", 0), 0u);
  EXPECT_TRUE(app.waitForText("1 transfer waiting for the chain: -0.03 ETH")) << app.pageText();
  // Beside the total, each asset's amount and its value.
  EXPECT_TRUE(app.waitFor(
      R"(/[\d,]+\.\d{2} USDG\s*\$[\d,]+\.\d{2} USD\s*\d+\.\d{4} ETH\s*\$[\d,]+\.\d{2} USD/)"
      ".test(document.querySelector('.asset-balances').innerText)"))
      << textOf(app, ".asset-balances");
  app.screenshot("transfer-states", true);
  app.js("document.querySelector('.tokens-bar').click(); return true;");
  EXPECT_TRUE(app.waitForText("Assets held on Robinhood Chain"));
  EXPECT_TRUE(app.waitForText("-0.03 pending"));
  app.screenshot("tokens-pending");

  // Each row opens its transfer's detail view: by a click, or Enter on the row.
  app.click("Wallet");
  ASSERT_TRUE(app.waitFor("document.querySelectorAll('.tx-row').length === 5"));
  const auto open = [&](int row) {
    app.js("document.querySelector('.tx-row:nth-child(" + std::to_string(row) +
           ") .tx-amount').click(); return true;");
    return app.waitFor("document.querySelector('#detail-title')");
  };
  ASSERT_TRUE(open(1)) << app.pageText();
  EXPECT_EQ(textOf(app, ".detail-status"), "Failed");
  // The bundler's AA21 in the wallet's words.
  EXPECT_NE(textOf(app, ".detail-reason").find("enough ETH to pay"), std::string::npos)
      << textOf(app, ".detail-reason");
  EXPECT_TRUE(app.waitForText("Not included yet"));
  app.screenshot("detail-failed");
  app.key(GDK_KEY_Escape);
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));

  app.js("document.querySelector('.tx-row:nth-child(2)').focus(); return true;");
  app.key(GDK_KEY_Return);
  ASSERT_TRUE(app.waitFor("document.querySelector('#detail-title')")) << app.pageText();
  EXPECT_EQ(textOf(app, ".detail-status"), "Pending");
  EXPECT_TRUE(app.waitForText("Operation"));
  app.screenshot("detail-pending");
  app.screenshotAt("detail-pending", 600, 520);
  app.click("Close");
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));

  ASSERT_TRUE(open(3)) << app.pageText();
  EXPECT_EQ(textOf(app, ".detail-status"), "Confirmed");
  // Included: its block; the fee and the bundle's transaction once the chain has named them.
  const std::string details = "document.querySelector('.details').innerText";
  EXPECT_TRUE(app.waitFor(R"(/Block\s*\d+/.test()" + details + ")")) << app.pageText();
  EXPECT_TRUE(app.waitFor(R"(/Fee paid\s*(Not known yet|\d+(\.\d+)? ETH)/.test()" + details + ")"))
      << app.pageText();
  EXPECT_TRUE(
      app.waitFor(R"(/Transaction\s*(Not known yet|0x[0-9a-fA-F]{64})/.test()" + details + ")"))
      << app.pageText();
  app.screenshot("detail-confirmed");
  // How the view draws a record that names its fee: that record put into the page's model.
  app.js(
      "window.varkestoView.apply({transferDetail: {id: 'tx-fee', type: 'send', status: "
      "'confirmed', reason: null, amount: '0.01', asset: 'ETH', counterparty: "
      "'0x71C7656EC7ab88b098defB751B7401B5f6d8976F', contactName: 'Alice', timestamp: "
      "Date.now(), feeEth: '0.000021347', block: '4663', operationHash: '0x' + 'ab'.repeat(32),"
      " transactionHash: '0x' + 'cd'.repeat(32), notSeenMinutes: null}}); return true;");
  EXPECT_TRUE(app.waitForText("0.000021347 ETH")) << app.pageText();
  app.screenshot("detail-confirmed-fee");
  // Hidden amounts stay hidden here too.
  app.click("Hide amounts");
  EXPECT_TRUE(app.waitFor(
      "document.querySelector('.amount-big').textContent === '\u2022\u2022\u2022\u2022'"))
      << textOf(app, ".amount-big");
  app.screenshot("detail-hidden");
  app.click("Show amounts");
  app.click("Close");
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
  app.click("Hide amounts");
  EXPECT_TRUE(app.waitFor("!/\\d/.test(document.querySelector('.asset-balances').innerText)"))
      << textOf(app, ".asset-balances");
  app.screenshot("home-hidden");
  app.click("Show amounts");

  // How a row draws a pending record the network has not seen for long: that record put into
  // the page's model.
  app.js(
      "window.varkestoView.apply({transactions: [{id: 'tx-unseen', hash: '0x' + 'ef'.repeat(32), "
      "type: 'send', counterparty: '0x71C7656EC7ab88b098defB751B7401B5f6d8976F', amount: '0.05', "
      "asset: 'ETH', timestamp: Date.now() - 40 * 60000, status: 'pending', tracks: "
      "'userOperation', notSeenMinutes: 40}]}); return true;");
  EXPECT_TRUE(app.waitForText("not seen by the network for 40 minutes")) << app.pageText();
  app.screenshot("history-not-seen");
  app.screenshotAt("history-not-seen", 600, 520,
                   "document.querySelector('.main').scrollTop = 100000;");
}

TEST_F(gui_transfer_states, try_again_replaces_and_cancel_cancels_a_pending_transfer) {
  GuiApp app(stack_);
  createWallet(app);
  dismissUnseenBackup(app);
  app.click("Receive");
  ASSERT_TRUE(app.waitFor("document.querySelector('.address-full')"));
  const std::string wallet = textOf(app, ".address-full");
  app.click("Done");
  // A 503 of the service that never forwarded it: the operation stays pending, nowhere.
  auto unforwarded = [&](const std::string& amount) {
    post(stack_.walletService + "/dev/bundler-failures",
         {{"count", 1}, {"status", 503}, {"body", "upstream busy"}, {"sender", wallet}});
    sendAndSee(app, amount, toastShown("Transfer Submitted", "was submitted and is pending"));
    app.dismissToasts();
  };
  const std::string firstRow = ".tx-row:nth-child(1)";

  unforwarded("0.01");
  ASSERT_TRUE(
      app.waitFor("[...document.querySelectorAll('.tx-row:nth-child(1) .btn-mini')]"
                  ".map((b) => b.textContent).join() === 'Try again,Cancel'"))
      << app.pageText();
  app.screenshot("transfer-pending-actions");
  app.click("Try again");
  const std::string question = answerConfirmation(true, "transfer-retry-confirmation");
  EXPECT_NE(question.find("is signed again with the same nonce (0)"), std::string::npos)
      << question;
  EXPECT_NE(question.find("The most it may cost in fees is "), std::string::npos) << question;
  // The replacement goes to the bundler, which includes it; the first can never execute.
  ASSERT_TRUE(
      app.waitFor("document.querySelector('.tx-row:nth-child(2) .tx-status')"
                  "?.textContent === 'Replaced'",
                  60000))
      << app.pageText();
  EXPECT_EQ(textOf(app, firstRow + " .tx-status"), "Confirmed");
  EXPECT_TRUE(app.waitFor("!document.querySelector('.tx-row:nth-child(2) .btn-mini')"));

  unforwarded("0.02");
  app.click("Cancel");
  const std::string cancel = answerConfirmation(true, "transfer-cancel-confirmation");
  EXPECT_NE(cancel.find("Cancel the pending transfer of 0.02 ETH to "), std::string::npos)
      << cancel;
  ASSERT_TRUE(app.waitFor(toastShown("Transfer Cancelled", "0.02 ETH"), 60000)) << app.pageText();
  EXPECT_EQ(textOf(app, ".tx-row:nth-child(2) .tx-status"), "Cancelled");
  EXPECT_EQ(textOf(app, firstRow + " .tx-status"), "Confirmed");
  app.screenshot("transfer-replaced-cancelled");
}

}  // namespace
}  // namespace varkesto::gui
