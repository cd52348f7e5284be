// The address book, the Send form's suggestions, the preview's recipient checks and the privacy
// control in the real window against the dev stack, with screenshots at 900 and 600 px.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/gui/gui_harness.hpp"
#include "wallet/constants.hpp"

namespace varkesto::gui {
namespace {

std::string toastShown(const std::string& title) {
  return "[...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(" +
         jsText(title) + "))";
}

void createWallet(GuiApp& app) {
  ASSERT_TRUE(app.waitFor("!document.querySelector('.splash')"));
  ASSERT_TRUE(app.waitForText("Create New Wallet")) << app.pageText();
  app.typeNewPassword();
  app.click("Create New Wallet");
  ASSERT_TRUE(app.waitForText("Emergency Backup & 2FA", 60000)) << app.pageText();
  app.click("Dismiss");  // neither revealed nor copied: it asks once whether the key is saved
  ASSERT_TRUE(app.waitForText("Have you saved Shard C?")) << app.pageText();
  app.click("I Saved It");
  // The next step of a creation: the exit kit, offered once.
  ASSERT_TRUE(app.waitForText("Save Exit Kit")) << app.pageText();
  app.click("Not Now");
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));
  ASSERT_TRUE(app.waitFor("document.querySelector('.total-amount')?.textContent !== '$0.00'"));
}

// Alice's address and one that starts and ends like it.
const std::string kAlice = "0xa11ce00000000000000000000000000000007e57";
const std::string kAliceAlike = "0xa11c9999999999999999999999999999999f7e57";

class gui_contacts : public ::testing::Test {
 protected:
  Stack stack_ = Stack::load();
  TempHome home_;
};

TEST_F(gui_contacts, address_book_suggestions_and_the_look_alike_guard) {
  GuiApp app(stack_);
  createWallet(app);

  // The registration's USDG (minted to the account) and its ETH (from the explorer) are in the
  // history without a Sync; the USDG sender is saved from its row and then shown by name.
  const std::string row =
      "[...document.querySelectorAll('.tx-row')].find((r) => "
      "r.querySelector('.tx-amount.in')?.textContent === '+1000 USDG')";
  ASSERT_TRUE(app.waitFor(row + " !== undefined")) << app.pageText();
  ASSERT_TRUE(
      app.waitFor("[...document.querySelectorAll('.tx-amount.in')].some((e) => "
                  "e.textContent === '+1 ETH')"))
      << app.pageText();
  app.screenshot("wallet-received");
  app.js(row + ".querySelector('[aria-label=\"Save to address book\"]').click();");
  ASSERT_TRUE(app.waitFor("document.querySelector('#contact-address')?.value === '0x" +
                          std::string(40, '0') + "'"))
      << app.pageText();
  app.type("#contact-name", "Token mint");
  app.click("Save");
  ASSERT_TRUE(app.waitFor("document.querySelector('.tx-name')?.textContent === 'Token mint'"))
      << app.pageText();
  app.screenshot("history-named");

  // The history as CSV through the desktop's file chooser.
  const auto csv = std::filesystem::path(getenv("HOME")) / "history.csv";
  app.click("Export history");
  answerFileChooser(csv, "export-chooser");
  ASSERT_TRUE(app.waitFor(toastShown("History Exported"))) << app.pageText();
  {
    std::ifstream in(csv, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("Date (UTC),Type,Counterparty,Counterparty name,Amount,", 0), 0u);
    EXPECT_NE(
        text.find(",receive,0x" + std::string(40, '0') + ",Token mint,1000,USDG,confirmed,0x"),
        std::string::npos)
        << text;
  }
  app.screenshot("history-exported", true);

  app.click("Address book");
  ASSERT_TRUE(app.waitForText("Token mint"));
  app.click("Add Address");
  ASSERT_TRUE(app.waitFor("document.querySelector('#contact-address')"));
  app.type("#contact-address", kAlice);
  app.type("#contact-name", "Alice Smith");
  app.screenshot("contact-editor");
  app.click("Save");
  ASSERT_TRUE(app.waitFor(toastShown("Address Saved"))) << app.pageText();
  ASSERT_TRUE(app.waitFor(
      "[...document.querySelectorAll('.book-name')].some((e) => e.textContent === 'Alice Smith')"))
      << app.pageText();
  app.screenshot("address-book");
  // Delete asks first: Escape (or Keep) keeps the entry, Delete removes it.
  app.click("Delete Token mint");
  ASSERT_TRUE(app.waitForText("Delete Token mint?")) << app.pageText();
  app.screenshot("address-book-delete-asked");
  app.key(GDK_KEY_Escape);
  ASSERT_TRUE(app.waitFor("!document.querySelector('.book-asking')")) << app.pageText();
  EXPECT_TRUE(app.waitForText("Address Book")) << "Escape answered the question alone";
  app.click("Delete Token mint");
  ASSERT_TRUE(app.waitForText("Delete Token mint?"));
  app.click("Delete");
  ASSERT_TRUE(app.waitFor(toastShown("Address Removed"))) << app.pageText();
  app.click("Copy address of Alice Smith");  // remembered for the pasted-address check
  app.click("Done");

  // Typing part of the name offers the entry; a click fills in the address.
  app.click("Send");
  ASSERT_TRUE(app.waitForText("Recipient Address"));
  app.type("#send-recipient", "ali");
  ASSERT_TRUE(app.waitFor("document.querySelector('.suggestion')")) << app.pageText();
  app.screenshot("send-suggestions");
  app.js("document.querySelector('.suggestion').click();");
  ASSERT_TRUE(app.waitFor("document.querySelector('#send-recipient').value === " + jsText(kAlice)));
  EXPECT_TRUE(
      app.waitFor("document.querySelector('.recipient-name')?.textContent === 'Alice Smith'"));
  app.type("input[placeholder='0.0']", "1");
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Saved as Alice Smith")) << app.pageText();
  EXPECT_EQ(app.js("return document.body.innerText.includes('Possible address poisoning');"),
            "false");
  app.screenshot("preview-named");

  // A look-alike: the strong warning, and Confirm waits for the second confirmation.
  app.click("Back");
  ASSERT_TRUE(app.waitFor("document.querySelector('#send-recipient')"));
  app.js(
      "const f = document.querySelector('#send-recipient'); f.value = ''; f.dispatchEvent(new "
      "Event('input', {bubbles: true}));");
  app.type("#send-recipient", kAliceAlike);
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Possible address poisoning")) << app.pageText();
  EXPECT_TRUE(app.waitFor("document.querySelector('.alike-pair')?.textContent.includes(" +
                          jsText(kAlice) + ")"));
  const std::string confirmDisabled =
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Confirm & "
      "Send')?.disabled";
  EXPECT_EQ(app.js("return " + confirmDisabled + ";"), "true");
  app.screenshot("preview-look-alike");
  app.js("document.querySelector('.alike-confirm input').click();");
  EXPECT_TRUE(app.waitFor(confirmDisabled + " === false"));

  // Pasted after the wallet copied Alice: a contract never sent to, and not what was copied.
  app.click("Back");
  ASSERT_TRUE(app.waitFor("document.querySelector('#send-recipient')"));
  const std::string token = std::string(wallet::kUsdgAddress);
  app.js(
      "const f = document.querySelector('#send-recipient'); f.value = ''; f.dispatchEvent(new "
      "Event('input', {bubbles: true})); const d = new DataTransfer(); d.setData('text/plain', " +
      jsText(token) +
      "); f.dispatchEvent(new ClipboardEvent('paste', {clipboardData: d, bubbles: true}));");
  app.type("#send-recipient", token);
  app.click("Preview Transfer");
  ASSERT_TRUE(app.waitForText("Contract address")) << app.pageText();
  EXPECT_TRUE(app.waitForText("Pasted address differs")) << app.pageText();
  EXPECT_TRUE(app.waitForText("First transfer to this address"));
  app.screenshot("preview-contract-pasted");
  app.click("Close");
  ASSERT_TRUE(app.waitFor("!document.querySelector('[role=dialog]')"));

  // A zero-value transferFrom planted from Alice's exact address (no allowance is needed for
  // nothing): kept, but listed only behind "Show small transfers".
  app.click("Receive");
  ASSERT_TRUE(app.waitFor("document.querySelector('.address-full')"));
  const std::string wallet = textOf(app, ".address-full");
  app.click("Done");
  const std::string attacker = "0x0bad" + std::string(32, '0') + "0bad";
  auto rpc = [&](const std::string& method, nlohmann::json params) {
    auto answer = nlohmann::json::parse(
        post(stack_.chainRpc,
             {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}}));
    EXPECT_FALSE(answer.contains("error")) << method << ": " << answer.dump();
    return answer["result"];
  };
  auto word = [](const std::string& address) { return std::string(24, '0') + address.substr(2); };
  rpc("anvil_setBalance", {attacker, "0xde0b6b3a7640000"});
  rpc("anvil_impersonateAccount", {attacker});
  rpc("eth_sendTransaction",
      {{{"from", attacker},
        {"to", std::string(wallet::kUsdgAddress)},
        {"maxFeePerGas", "0x174876e800"},
        {"data", "0x23b872dd" + word(kAlice) + word(wallet) + std::string(64, '0')}}});
  // Found by the live refresh (every 15 s), then counted beside the toggle, its row hidden.
  ASSERT_TRUE(
      app.waitFor("document.querySelector('.small-transfers')?.textContent.includes('(1)')", 40000))
      << app.pageText();
  EXPECT_EQ(app.js("return [...document.querySelectorAll('.tx-amount')].some((e) => "
                   "e.textContent === '+0 USDG');"),
            "false");
  app.screenshot("history-small-hidden");
  app.js("document.querySelector('.small-transfers input').click();");
  ASSERT_TRUE(
      app.waitFor("[...document.querySelectorAll('.tx-amount')].some((e) => "
                  "e.textContent === '+0 USDG')"))
      << app.pageText();
  app.screenshot("history-small-shown");
  app.js("document.querySelector('.small-transfers input').click();");

  // Hidden amounts: the total and the Tokens view, remembered after a restart.
  app.click("Hide amounts");
  ASSERT_TRUE(app.waitFor(
      "document.querySelector('.total-amount')?.textContent === '\u2022\u2022\u2022\u2022'"))
      << textOf(app, ".total-amount");
  EXPECT_EQ(textOf(app, ".tx-amount"), "\u2022\u2022\u2022\u2022");
  app.screenshot("wallet-amounts-hidden");
  app.click("Tokens");
  ASSERT_TRUE(app.waitForText("Robinhood Global Dollar"));
  EXPECT_EQ(app.js("return /\\d+\\.\\d+ USDG/.test(document.body.innerText);"), "false");
  app.screenshot("tokens-amounts-hidden");

  GuiApp again(stack_);
  ASSERT_TRUE(again.waitForText("Wallet Locked")) << again.pageText();
  again.unlock();
  ASSERT_TRUE(again.waitFor("document.querySelector('.total-amount')")) << again.pageText();
  EXPECT_EQ(textOf(again, ".total-amount"), "\u2022\u2022\u2022\u2022");
  again.click("Show amounts");
  EXPECT_TRUE(
      again.waitFor("document.querySelector('.total-amount')?.textContent.startsWith('$')"));
}

}  // namespace
}  // namespace varkesto::gui
