/*
 * Sends the page's messages to a controller and checks what they change in the view-model, in the
 * fake host and in the patches sent back. A test seeds the store or the host where it needs to,
 * starts the controller, sends fields and actions, and reads model() or snapshot(). Settling lets
 * started work finish before the result is compared or the harness goes away. The patch tests
 * clear the recorded patches first, because start-up sends some of its own. They also follow the
 * edit number that travels with a typed value.
 */
#include <gtest/gtest.h>

#include "tests/state/controller_harness.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

TEST(intents, field_rules_table) {
  // The code fields are cut to 6 characters before other characters are dropped: "1a2b3c4d5e"
  // becomes "1a2b3c" and then "123". The cut counts characters, not bytes: with "é12345678" it
  // keeps "é12345", giving "12345", where 6 bytes of UTF-8 would give "1234". Trimming also covers
  // the no-break space and the wide space U+3000.
  struct Case {
    const char* field;
    json value;
    json stored;
  } cases[] = {
      {"sendRecipient", "  0xabc \t", "0xabc"},
      {"sendAmount", "\u00a01.5\u3000", "1.5"},
      {"recoverAddress", "a b", "a b"},     // a blank inside stays
      {"recoverCode", "123 456", "12345"},  // 6 characters first, then digits only
      {"pairingCode", "1a2b3c4d5e", "123"},
      {"pairingCode", "\u00e912345678", "12345"},
      {"activeView", "shards", "shards"},
      {"faqOpen", 1, 1},
      {"faqOpen", nullptr, nullptr},
      {"faqOpen", 1.0, 1},  // the listed value is stored: 1 on the wire, not 1.0
      {"selectedAsset", "ETH", "ETH"},
      {"sendStep", "preview", "preview"},
      {"backupHelpOpen", true, true},
  };
  ControllerHarness h;
  h.start();
  for (const auto& c : cases) {
    h.setField(c.field, c.value);
    // The texts are compared because the JSON library's == takes 1 and 1.0 as equal, while their
    // dumps differ.
    EXPECT_EQ(h.model()[c.field].dump(), c.stored.dump()) << c.field << " " << c.value;
  }
  h.settle();
}

// Each intent here is refused as a whole: broken JSON, unknown names, fields the page may not set
// such as "busy", values of the wrong type and arguments outside their enum. A refusal must
// neither throw out of handleIntent nor apply a part of the message.
TEST(intents, malformed_intents_change_nothing) {
  ControllerHarness h;
  h.start();
  h.settle();
  // Taken after settling, so that start-up work still under way cannot look like a change made by
  // an intent.
  auto before = h.model();
  ::testing::internal::CaptureStderr();
  for (const char* bad :
       {"not json", "[]", R"({"type":"set","field":"activeView","value":"settings"})",
        R"({"type":"set","field":"busy","value":true})",
        R"({"type":"set","field":"sendOpen","value":"yes"})",
        R"({"type":"set","field":"faqOpen","value":2})",
        R"({"type":"set","field":"faqOpen","value":true})",
        R"({"type":"set","field":"activeView","value":1})",
        R"({"type":"set","field":"sendStepp","value":"preview"})",
        R"({"type":"action","name":"fly"})", R"({"type":"action","name":"dismissToast"})",
        R"({"type":"action","name":"openExplorer","args":{"kind":"address","value":"../../x"}})",
        R"({"type":"action","name":"openLink","args":{"which":"file:///etc/passwd"}})",
        // Arguments missing, of another type, or outside their enum.
        R"({"type":"action","name":"dismissToast","args":{"id":7}})",
        R"({"type":"action","name":"copy","args":{"what":"walletAddress"}})",
        R"({"type":"action","name":"copy","args":{"what":"everything","label":"All"}})",
        R"({"type":"action","name":"copy","args":{"what":"walletAddress","label":"A","value":1}})",
        R"({"type":"action","name":"copy","args":{"what":"address","label":"Address"}})",
        R"({"type":"action","name":"openExplorer","args":{"kind":"block","value":"0x1"}})",
        R"({"type":"action","name":"openExplorer","args":{"kind":"tx"}})",
        R"({"type":"action","name":"openLink","args":{"which":null}})",
        R"({"type":"action","name":"editContact","args":{"address":["0x1"]}})",
        R"({"type":"set","field":"recoverKey","value":"0xSECRETKEY)"})
    h.controller->handleIntent(bad);
  // Nested 20,000 deep, a number out of range, and a text over the size limit.
  for (const std::string& bad :
       {R"({"type":"action","name":"openSend","args":)" + std::string(20000, '[') + "}",
        std::string(R"({"type":"set","field":"sendAmount","value":1e999})"),
        R"({"type":"set","field":"sendAmount","value":")" + std::string(11 << 20, '1') + "\"}"})
    h.controller->handleIntent(bad);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ignored intent:"), std::string::npos);
  // The last intent of the first list breaks off inside the key. The JSON library's parse errors
  // quote the text read last, so logging such an error as it is would print the key.
  EXPECT_EQ(err.find("SECRETKEY"), std::string::npos);  // a typed key is never echoed
  auto after = h.model();
  // The clock may tick while the intents are handled, so it is left out of the comparison.
  after["utcClock"] = before["utcClock"];
  EXPECT_EQ(after, before);
  // Opened links and copied text lie outside the view-model, so the comparison above would miss an
  // intent that got that far.
  EXPECT_TRUE(h.host.opened.empty());
  EXPECT_TRUE(h.host.clipboard.empty());
}

TEST(intents, links_open_in_the_browser) {
  ControllerHarness h;
  h.start();
  std::string hash = "0x" + std::string(64, 'e');
  h.action("openExplorer", {{"kind", "address"}, {"value", kWalletAddress}});
  h.action("openExplorer", {{"kind", "tx"}, {"value", hash}});
  h.action("openLink", {{"which", "social"}});
  EXPECT_EQ(h.host.opened,
            (std::vector<std::string>{std::string(kExplorerUrl) + "/address/" + kWalletAddress,
                                      std::string(kExplorerUrl) + "/tx/" + hash,
                                      "https://social.test/maker"}));
  h.settle();
}

TEST(intents, shard_c_key_is_shown_only_while_revealed_and_copied_from_memory) {
  ControllerHarness h;
  h.store->set(state::kTotpEnrolledKey, "true");  // the reset at the end is allowed
  h.start();
  h.action("createAccount");
  h.settle();
  auto m = h.model();
  EXPECT_EQ(m["shardCKey"], "");
  // Copied while the model still shows an empty key, so the text has to come from the controller
  // and not from the page.
  h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
  ASSERT_EQ(h.host.clipboard.size(), 1u);
  std::string key = h.host.clipboard[0];
  EXPECT_EQ(key.size(), 66u);
  EXPECT_EQ(h.host.secretsCopied, 1);  // the clipboard only, cleared after 30 s
  EXPECT_EQ(h.lastToast(), "success|Copied|Shard C Key copied to clipboard");
  // Looks through the full snapshot and not just "shardCKey", so the key cannot slip out under
  // another name while it is hidden.
  EXPECT_EQ(h.controller->snapshot().find(key), std::string::npos);
  h.setField("backupKeyVisible", true);
  EXPECT_EQ(h.model()["shardCKey"], key);
  h.setField("backupKeyVisible", false);
  EXPECT_EQ(h.model()["shardCKey"], "");
  // A second field reveals the same key. Each of the two has to work alone, so the first was set
  // back before this one is tried.
  h.setField("shardKeyVisible", true);
  EXPECT_EQ(h.model()["shardCKey"], key);
  // The Shard A key and the api key never enter the view-model or a patch.
  std::string all = h.controller->snapshot();
  // Patches are joined with the snapshot because a secret that was sent once and then removed
  // would be gone from the model but already on the page.
  for (const auto& p : h.patches) all += p;
  EXPECT_EQ(all.find(h.host.vault.value()), std::string::npos);
  EXPECT_EQ(all.find("api-key-1"), std::string::npos);
  h.setField("shardKeyVisible", false);
  h.action("resetWallet");
  // The reset takes two actions, the request and its confirmation, and afterwards the key must no
  // longer be held in memory.
  h.action("confirmReset");
  h.settle();
  EXPECT_FALSE(h.model()["shardCKeyHeld"]);
}

TEST(intents, a_link_no_browser_opens_is_copied_with_a_toast) {
  ControllerHarness h;
  // The host now reports that no link can be opened. The controller has to notice this and put the
  // address on the clipboard, or the click would have no effect the user can see.
  h.host.browserOpens = false;
  h.start();
  h.action("openLink", {{"which", "website"}});
  EXPECT_EQ(h.host.clipboard, std::vector<std::string>{"https://maker.test"});
  EXPECT_EQ(h.lastToast(),
            "error|No Browser Found|No browser could open the link. It was copied to the "
            "clipboard.");
  h.settle();
}

TEST(intents, dismissing_an_unseen_backup_asks_once) {
  struct Case {
    const char* before;  // what the user did first: "", "reveal" or "copy"
    bool asks;
  } cases[] = {{"", true}, {"reveal", false}, {"copy", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ControllerHarness h;
    h.start();
    h.action("createAccount");
    h.settle();
    ASSERT_TRUE(h.model()["backupOpen"]);
    // The key is shown and hidden again before the dismissal, so the controller has to remember
    // that it was seen; the current state of the field would say it was not.
    if (std::string(c.before) == "reveal") {
      h.setField("backupKeyVisible", true);
      h.setField("backupKeyVisible", false);
    }
    if (std::string(c.before) == "copy")
      h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
    h.action("dismissBackup");
    EXPECT_EQ(h.model()["backupAsking"], c.asks);
    // One expected value serves both checks: an unseen key keeps the dialog open and asks, a seen
    // or copied one closes it at once without asking.
    EXPECT_EQ(h.model()["backupOpen"], c.asks);
    if (c.asks) {
      h.setField("backupAsking", false);  // "Go Back": the dialog as it was
      EXPECT_TRUE(h.model()["backupOpen"]);
      // Going back cancels the question, so this dismissal asks again and does not close. Only a
      // second one while the question is up counts as the answer.
      h.action("dismissBackup");
      EXPECT_TRUE(h.model()["backupAsking"]);
      h.action("dismissBackup");  // "Yes, I saved it"
      EXPECT_FALSE(h.model()["backupOpen"]);
      EXPECT_FALSE(h.model()["backupAsking"]);
    }
    h.settle();
  }
}

TEST(intents, receive_qr_is_made_when_the_dialog_opens) {
  ControllerHarness h;
  h.startWithWallet();
  // Null until the dialog is first opened, so the image costs nothing for a user who never
  // receives.
  EXPECT_TRUE(h.model()["receiveQr"].is_null());
  h.setField("receiveOpen", true);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix.
  EXPECT_EQ(h.model()["receiveQr"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  h.setField("receiveOpen", false);
  EXPECT_FALSE(h.model()["receiveQr"].is_null());  // closing keeps the image
}

TEST(patch_stream, a_clock_tick_carries_only_the_clock) {
  ControllerHarness h;
  h.startWithWallet();
  h.runFor(milliseconds(300));  // the price answers the balance refresh asked for
  h.patches.clear();
  // A little over one second, so that at least one change of a clock counting seconds falls inside
  // the wait.
  h.runFor(milliseconds(1100));
  int ticks = 0;
  for (const auto& p : h.patches) {
    auto patch = json::parse(p);
    if (!patch.contains("utcClock")) continue;
    ++ticks;
    // One key in the patch means nothing else was sent along. A tick that resent unchanged fields
    // would fail here.
    EXPECT_EQ(patch.size(), 1u) << p;
  }
  // Without this the loop could pass by finding no clock patch at all.
  EXPECT_GE(ticks, 1);
}

TEST(patch_stream, typed_characters_arrive_in_order_and_whole) {
  ControllerHarness h;
  h.start();
  h.settle();
  h.patches.clear();
  std::string typed;
  for (int i = 0; i < 200; ++i) {
    typed += static_cast<char>('a' + i % 26);
    // The edit number equals the length typed so far: the third message carries "abc" with seq 3.
    // The checks below use this to see that a value and its number belong together.
    h.intent({{"type", "set"}, {"field", "recoverKey"}, {"value", typed}, {"seq", i + 1}});
    // Gives the controller time to send between two keystrokes. It may still join several edits in
    // one patch, so lengths can jump, say from 3 to 9, but may not repeat or fall.
    h.runFor(milliseconds(1));
  }
  h.settle();
  // Every patch that carries the field carries its seq with it, and both only grow.
  std::size_t lastLength = 0;
  int lastSeq = 0;
  for (const auto& p : h.patches) {
    auto patch = json::parse(p);
    if (!patch.contains("recoverKey")) continue;
    auto value = patch["recoverKey"].get<std::string>();
    int seq = patch["inputSeq"].get<int>();
    EXPECT_GT(value.size(), lastLength);
    EXPECT_GT(seq, lastSeq);
    // Each value has to be a prefix of the full text, which rules out lost or swapped characters
    // that a length check would let through.
    EXPECT_EQ(value, typed.substr(0, value.size()));
    EXPECT_EQ(static_cast<int>(value.size()), seq);
    lastLength = value.size();
    lastSeq = seq;
  }
  // The final text must have gone out in a patch; the model alone could be right while the page
  // was left behind.
  EXPECT_EQ(lastLength, 200u);
  EXPECT_EQ(h.model()["recoverKey"], typed);
  EXPECT_EQ(h.model()["inputSeq"], 200);
}

// A reloaded page counts its edits from 1 again; the controller must not take them as old.
TEST(patch_stream, snapshot_request_starts_the_edit_count_over) {
  ControllerHarness h;
  h.start();
  h.settle();
  // Seq 7 stands for a page that has already made several edits. If that number were kept, edits 1
  // to 7 of the reloaded page would look old.
  h.intent({{"type", "set"}, {"field", "sendAmount"}, {"value", "12"}, {"seq", 7}});
  h.settle();
  h.patches.clear();
  h.intent({{"type", "snapshot"}});
  h.settle();
  // Asserted and not just expected, since back() on an empty list is undefined.
  ASSERT_FALSE(h.patches.empty());
  const auto patch = json::parse(h.patches.back());
  // Only the count goes back to 0, so the next edit, with seq 1, is newer. The typed "12" stays
  // and is sent to the new page.
  EXPECT_EQ(patch["inputSeq"], 0);
  EXPECT_EQ(patch["sendAmount"], "12");
  EXPECT_TRUE(patch.contains("walletAddress")) << "the whole model is sent again";
}

}  // namespace
}  // namespace varkesto::testing
