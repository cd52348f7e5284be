// The address book through the page's intents, the Send preview's recipient checks and the
// second confirmation a look-alike recipient needs, and the remembered privacy setting.
#include <gtest/gtest.h>

#include "state/address_book.hpp"
#include "tests/state/controller_harness.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

// Plays the page's part against a controller in a harness: every test starts its own wallet, sends
// actions and field changes, and then reads the model, the last toast, the store or the counted
// service calls. The two helpers below carry the repeated steps, saving a contact and bringing a
// transfer to its preview. Recipient checks read the address book, so a contact has to be saved
// before the review that should know it. Calling start() again on the same harness stands for a
// restart, since its store is kept.
const std::string kAlice = "0xabcd111111111111111111111111111111119f3e";
// Shares the first four and last four hex digits with kAlice and differs between them, so both
// shorten to 0xabcd...9f3e.
const std::string kAliceAlike = "0xabcd222222222222222222222222222222229f3e";

// The address travels with the opening intent and only the name is typed. The outcome is not
// checked here, so callers can use it for refused saves too.
void saveContact(ControllerHarness& h, const std::string& address, const std::string& name) {
  h.action("editContact", {{"address", address}});
  h.setField("contactName", name);
  h.action("saveContact");
}

// Leaves the selected asset at its default. Settling at the end lets the recipient checks finish
// before a caller reads recipientCheck.
void review(ControllerHarness& h, const std::string& recipient) {
  h.action("openSend");
  h.setField("sendRecipient", recipient);
  h.setField("sendAmount", "1");
  h.action("reviewTransfer");
  h.settle();
}

TEST(contacts_flow, saves_edits_and_deletes_and_a_restart_finds_them) {
  ControllerHarness h;
  h.startWithWallet();
  struct Case {
    std::string address, name, toast;
  } refused[] = {
      {"0x1234", "Alice", "error|Invalid Address|Recipient must be a valid 0x-prefixed address."},
      {kAlice, "   ", "error|Invalid Name|Please enter a name for this address."},
  };
  // Each refusal leaves the editor open, and the next save opens it again for another address.
  for (const auto& c : refused) {
    saveContact(h, c.address, c.name);
    EXPECT_EQ(h.lastToast(), c.toast);
    EXPECT_TRUE(h.model()["contactOpen"]) << "the editor keeps what was typed";
    EXPECT_TRUE(h.model()["addressBook"].empty());
  }
  // The spaces around the address are dropped on saving: contactAddress below equals plain kAlice.
  // The upper-case spelling finds the same entry, so the lookup ignores case.
  saveContact(h, "  " + kAlice + " ", "Alice");
  EXPECT_EQ(h.lastToast(), "success|Address Saved|Alice saved to the address book");
  EXPECT_FALSE(h.model()["contactOpen"]);
  // Editing an address already in the book starts from its name and replaces the entry.
  h.action("editContact", {{"address", "0xABCD111111111111111111111111111111119F3E"}});
  EXPECT_EQ(h.model()["contactName"], "Alice");
  EXPECT_EQ(h.model()["contactAddress"], kAlice);
  // Typed text is kept as it is, trailing space included; trimming while typing would make "Alice
  // Smith" impossible to enter. Only the save trims.
  h.setField("contactName", "Alice ");
  EXPECT_EQ(h.model()["contactName"], "Alice ");
  h.setField("contactName", " Alice Smith ");
  h.action("saveContact");
  // Exactly one entry: an edit that appended would leave two. The same value is expected in the
  // model and in the store.
  json expected = json::array({{{"address", kAlice}, {"name", "Alice Smith"}}});
  EXPECT_EQ(h.model()["addressBook"], expected);
  EXPECT_EQ(json::parse(*h.store->get(state::kAddressBookKey)), expected);

  h.start();
  h.settle();
  EXPECT_EQ(h.model()["addressBook"], expected);
  h.action("deleteContact", {{"address", kAlice}});
  EXPECT_EQ(h.lastToast(), "info|Address Removed|Alice Smith removed from the address book");
  EXPECT_TRUE(h.model()["addressBook"].empty());
  // Removing the last contact writes an empty array; the key itself stays in the store.
  EXPECT_EQ(*h.store->get(state::kAddressBookKey), "[]");
}

TEST(contacts_flow, a_refused_write_changes_nothing) {
  ControllerHarness h;
  h.startWithWallet();
  saveContact(h, kAlice, "Alice");
  // Installed after Alice is saved, and limited to writes of the address book's key, so other
  // stored values still go through.
  h.store->setFaultHook([](state::LocalStore::Operation op, std::string_view key) {
    return op == state::LocalStore::Operation::Set && key == state::kAddressBookKey;
  });
  saveContact(h, kRecipient, "Bob");
  // 28 characters cover the kind and the title; the explanation after them is left open.
  EXPECT_EQ(h.lastToast().substr(0, 28), "error|Address Book Not Saved");
  EXPECT_TRUE(h.model()["contactOpen"]);
  EXPECT_EQ(h.model()["contactName"], "Bob");
  // A delete writes the same key, so it is refused too and the book keeps its one entry.
  h.action("deleteContact", {{"address", kAlice}});
  EXPECT_EQ(h.model()["addressBook"].size(), 1u);
}

TEST(contacts_flow, suggestions_follow_the_typed_recipient) {
  ControllerHarness h;
  h.startWithWallet();
  saveContact(h, kAlice, "Alice");
  h.action("openSend");
  // Part of a name is enough, in any case: "ali" finds "Alice". A complete address leaves nothing
  // to suggest.
  h.setField("sendRecipient", "ali");
  EXPECT_EQ(h.model()["recipientSuggestions"],
            json::array({{{"address", kAlice}, {"name", "Alice"}}}));
  h.setField("sendRecipient", kAlice);
  EXPECT_TRUE(h.model()["recipientSuggestions"].empty());
}

TEST(contacts_flow, preview_checks_table) {
  struct Case {
    std::string what, recipient, code;
    // When true, eth_getCode answers with an error and the code column is unused; the check must
    // then say "unknown", not "no".
    bool codeFails;
    json expected;  // recipientCheck without "recipient"
  } cases[] = {
      {"a named recipient",
       kAlice,
       "0x",
       false,
       {{"name", "Alice"},
        {"firstTime", false},
        {"lookAlike", nullptr},
        {"contract", "no"},
        {"clipboardSwap", false}}},
      {"a first-time contract",
       kRecipient,
       "0x6080604052",
       false,
       {{"name", ""},
        {"firstTime", true},
        {"lookAlike", nullptr},
        {"contract", "yes"},
        {"clipboardSwap", false}}},
      {"a named contract is known",
       kAlice,
       "0x6080604052",
       false,
       {{"name", "Alice"},
        {"firstTime", false},
        {"lookAlike", nullptr},
        {"contract", "no"},
        {"clipboardSwap", false}}},
      {"code that cannot be read",
       kRecipient,
       "",
       true,
       {{"name", ""},
        {"firstTime", true},
        {"lookAlike", nullptr},
        {"contract", "unknown"},
        {"clipboardSwap", false}}},
      {"a look-alike of a named address",
       kAliceAlike,
       "0x",
       false,
       {{"name", ""},
        {"firstTime", true},
        {"lookAlike", {{"address", kAlice}, {"name", "Alice"}}},
        {"contract", "no"},
        {"clipboardSwap", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, so no contact, transfer or clipboard content carries over.
    ControllerHarness h;
    h.node["eth_getCode"] = c.codeFails ? fails("header not found") : answers(c.code);
    h.startWithWallet();
    saveContact(h, kAlice, "Alice");
    ::testing::internal::CaptureStderr();
    review(h, c.recipient);
    ::testing::internal::GetCapturedStderr();
    auto check = h.model()["recipientCheck"];
    EXPECT_EQ(check["recipient"], c.recipient);
    // Compared above, then removed from this copy, so the whole-object comparison also catches a
    // missing or unexpected member.
    check.erase("recipient");
    EXPECT_EQ(check, c.expected);
    EXPECT_FALSE(h.model()["sendWarningAccepted"]);
  }
}

TEST(contacts_flow, a_look_alike_needs_the_second_confirmation) {
  ControllerHarness h;
  h.startWithWallet();
  saveContact(h, kAlice, "Alice");
  review(h, kAliceAlike);
  h.action("confirmTransfer");
  h.settle();
  EXPECT_EQ(h.lastToast(),
            "error|Check the Address|This address looks like one you know but is a different "
            "address. Confirm that you checked it in full before sending.");
  // The toast alone would not prove that nothing was sent: no operation may reach the bundler and
  // no record may appear.
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 0);
  EXPECT_TRUE(h.model()["transactions"].empty());

  // An acceptance given for another recipient's preview accepts nothing.
  review(h, kRecipient);
  // Accepts the preview of kRecipient, then returns to the form and swaps the recipient without a
  // new review. The acceptance must not carry over to kAliceAlike.
  h.setField("sendWarningAccepted", true);
  h.setField("sendStep", "form");
  h.setField("sendRecipient", kAliceAlike);
  h.action("confirmTransfer");
  h.settle();
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 0);

  review(h, kAliceAlike);
  h.setField("sendWarningAccepted", true);
  h.action("confirmTransfer");
  h.settle();
  // The count runs over the whole test, so 1 means that only this last confirmation submitted
  // anything.
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 1);
  EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 1 USDG to 0xabcd...9f3e");
  EXPECT_TRUE(h.model()["recipientCheck"].is_null());
}

TEST(contacts_flow, a_pasted_recipient_is_compared_with_the_wallets_copy) {
  ControllerHarness h;
  h.startWithWallet();
  saveContact(h, kAlice, "Alice");
  h.action("copy", {{"what", "address"}, {"value", kAlice}, {"label", "Address"}});
  EXPECT_EQ(h.host.clipboard.back(), kAlice);
  // The wallet last copied kAlice but the page reports kRecipient as pasted, which the preview
  // flags as a swap.
  h.action("recipientPasted", {{"text", kRecipient}});
  review(h, kRecipient);
  EXPECT_TRUE(h.model()["recipientCheck"]["clipboardSwap"]);
  // Pasting what was copied is no swap.
  h.action("recipientPasted", {{"text", kAlice}});
  review(h, kAlice);
  EXPECT_FALSE(h.model()["recipientCheck"]["clipboardSwap"]);
  // Only an address the page shows can be copied by value.
  ::testing::internal::CaptureStderr();
  // "secret" is no address on the page, so the intent is dropped with a line on stderr.
  h.action("copy", {{"what", "address"}, {"value", "secret"}, {"label", "Address"}});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Ignored intent"), std::string::npos);
}

TEST(contacts_flow, hidden_amounts_are_remembered) {
  ControllerHarness h;
  h.startWithWallet();
  EXPECT_FALSE(h.model()["hideAmounts"]);
  h.setField("hideAmounts", true);
  EXPECT_EQ(h.store->get(state::kHideAmountsKey), "true");
  h.start();
  h.settle();
  EXPECT_TRUE(h.model()["hideAmounts"]);
  // Turning it off must overwrite the stored "true", or the next start would hide the amounts
  // again.
  h.setField("hideAmounts", false);
  h.start();
  h.settle();
  EXPECT_FALSE(h.model()["hideAmounts"]);
}

}  // namespace
}  // namespace varkesto::testing
