/*
 * Checks the rules that warn a user before money goes to a wrong address, and the address book
 * they lean on. An address is known when it is in the book, was sent to before or is the wallet's
 * own; a received transfer does not count, as anyone can cause one. checkRecipient joins this with
 * the look-alike comparison and the clipboard record into one result. Suggestions draw on the book
 * and past sends, and small incoming transfers can be filtered from the history. The time is
 * passed in as an argument, so the tables need no clock.
 */
#include "state/recipient_check.hpp"

#include <gtest/gtest.h>

namespace varkesto::state {
namespace {

// Written in mixed case, so a comparison that does not fold case fails against the lower-case
// forms below.
const std::string kKnown = "0xAbCd111111111111111111111111111111119F3e";
const std::string kOwn = "0x1111111111111111111111111111111111111111";

// Two well-formed addresses are alike when they differ but share their first three and last three
// hex digits, case aside. Against abc at the start and f3e at the end, 0xabc0...0f3e matches,
// while 0xabe0...0f3e does not.
TEST(recipient_check, look_alike_table) {
  struct Case {
    const char *a, *b;
    bool alike;
  } cases[] = {
      // first four and last four equal, middle differs: the poisoning shape
      {"0xabcd222222222222222222222222222222229f3e", kKnown.c_str(), true},
      {"0xABCD999999999999999999999999999999999F3E", kKnown.c_str(), true},  // case aside
      // the same address is no look-alike, whatever its case
      {"0xabcd111111111111111111111111111111119f3e", kKnown.c_str(), false},
      {kKnown.c_str(), kKnown.c_str(), false},
      // first four and last three: what vanity generators make cheaply, caught
      {"0xabcd22222222222222222222222222222222af3e", kKnown.c_str(), true},
      // first three and last three, the least the rule catches
      {"0xabc0222222222222222222222222222222220f3e", kKnown.c_str(), true},
      {"0xABC0222222222222222222222222222222220F3E", kKnown.c_str(), true},
      // the third digit from the start differs
      {"0xabe0222222222222222222222222222222220f3e", kKnown.c_str(), false},
      // the third digit from the end differs
      {"0xabcd222222222222222222222222222222229e3e", kKnown.c_str(), false},
      // the first digit, the last digit differ
      {"0xbbcd222222222222222222222222222222229f3e", kKnown.c_str(), false},
      {"0xabcd222222222222222222222222222222229f3f", kKnown.c_str(), false},
      // first two and last five equal is not the rule's shape
      {"0xab00222222222222222222222222222222229f3e", kKnown.c_str(), false},
      // not addresses
      {"0xabcd9f3e", kKnown.c_str(), false},
      {"", kKnown.c_str(), false},
      {"0xabcd22222222222222222222222222222222zf3e", kKnown.c_str(), false},
      {"abcd22222222222222222222222222222222229f3e", "0xabcd111111111111111111111111111111119f3e",
       false},
      {"0xabcd2222222222222222222222222222222229f3e", kKnown.c_str(), false},  // 41 digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksAlike(c.a, c.b), c.alike) << c.a << " vs " << c.b;
    // The rule is symmetric, so the typed address and the known one may come in either order.
    EXPECT_EQ(looksAlike(c.b, c.a), c.alike) << "swapped: " << c.a;
  }
}

// Sets just the two fields that tell an address sent to from a mere sender; a test that needs an
// amount, asset or id fills it in afterwards.
TransactionRecord record(std::string type, std::string counterparty) {
  TransactionRecord r;
  r.type = std::move(type);
  r.counterparty = std::move(counterparty);
  return r;
}

TEST(recipient_check, check_table) {
  const std::string lookAlikeOfKnown = "0xabcd222222222222222222222222222222229f3e";
  const std::string stranger = "0x5555555555555555555555555555555555555555";
  const std::string strangerAlike = "0x5555000000000000000000000000000000005555";
  // Shares 111 at both ends with kOwn, so it must be reported as a look-alike of the wallet
  // itself, though kOwn is not in the book.
  const std::string ownAlike = "0x1111000000000000000000000000000000001111";
  AddressBook book{{kKnown, "Alice"}};
  struct Case {
    std::string what, recipient;
    RecordList history;
    std::string pasted;
    // An address the wallet itself copied, with the time in milliseconds. A swap is flagged when
    // the recipient still equals the pasted text, that text differs from a recent copy, and the
    // copy was not the wallet's own address.
    std::optional<CopiedAddress> copied;
    RecipientCheck expected;
  } cases[] = {
      {"named", "0xabcd111111111111111111111111111111119f3e", {}, "", {}, {.name = "Alice"}},
      {"a stranger is first-time", stranger, {}, "", {}, {.firstTime = true}},
      {"sent to before", stranger, {record("send", stranger)}, "", {}, {}},
      // A transfer received proves nothing: anyone can plant one from any address.
      {"received from before is still first-time",
       stranger,
       {record("receive", stranger)},
       "",
       {},
       {.firstTime = true}},
      {"look-alike of a named address",
       lookAlikeOfKnown,
       {},
       "",
       {},
       {.firstTime = true, .lookAlike = AddressBookEntry{kKnown, "Alice"}}},
      {"look-alike of a recipient sent to",
       strangerAlike,
       {record("send", stranger)},
       "",
       {},
       {.firstTime = true, .lookAlike = AddressBookEntry{stranger, ""}}},
      // The planted sender is not known, so the genuine contact is no look-alike of it.
      {"the genuine contact beside a planted look-alike",
       kKnown,
       {record("receive", lookAlikeOfKnown)},
       "",
       {},
       {.name = "Alice"}},
      {"a look-alike of a mere sender passes unflagged but first-time",
       strangerAlike,
       {record("receive", stranger)},
       "",
       {},
       {.firstTime = true}},
      {"look-alike of the wallet itself",
       ownAlike,
       {},
       "",
       {},
       {.firstTime = true, .lookAlike = AddressBookEntry{kOwn, "this wallet"}}},
      {"pasted, the wallet copied another address a minute ago",
       stranger,
       {record("send", stranger)},
       stranger,
       CopiedAddress{kKnown, 940'000},
       {.clipboardSwap = true}},
      {"pasted what the wallet copied",
       kKnown,
       {},
       kKnown,
       CopiedAddress{kKnown, 940'000},
       {.name = "Alice"}},
      {"the copy is too old to count",
       stranger,
       {record("send", stranger)},
       stranger,
       CopiedAddress{kKnown, 1'000'000 - kCopyRememberedMs - 1},
       {}},
      {"the wallet's own address was copied",
       stranger,
       {record("send", stranger)},
       stranger,
       CopiedAddress{kOwn, 990'000},
       {}},
      {"typed after the paste",
       stranger,
       {record("send", stranger)},
       kKnown,
       CopiedAddress{lookAlikeOfKnown, 990'000},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument is the present time: against 1'000'000, a copy at 940'000 is 60 seconds
    // old and one at 990'000 is 10. The copy that is too old lies one millisecond past
    // kCopyRememberedMs.
    auto check = checkRecipient(c.recipient, book, c.history, kOwn, c.pasted, c.copied, 1'000'000);
    EXPECT_EQ(check.name, c.expected.name);
    EXPECT_EQ(check.firstTime, c.expected.firstTime);
    EXPECT_EQ(check.lookAlike, c.expected.lookAlike);
    EXPECT_EQ(check.clipboardSwap, c.expected.clipboardSwap);
  }
}

TEST(recipient_check, known_only_by_sends_book_and_self) {
  const std::string planted = "0xabcd222222222222222222222222222222229f3e";
  AddressBook book{{kKnown, "Alice"}};
  RecordList history{record("receive", planted)};
  EXPECT_FALSE(isKnownAddress(planted, book, history, kOwn));
  EXPECT_TRUE(isKnownAddress(kKnown, book, history, kOwn));
  EXPECT_TRUE(isKnownAddress(kOwn, book, history, kOwn));
  // A send is the user's own act, so the same address becomes known once one is in the history.
  // The checks above have to run before this line.
  history.push_back(record("send", planted));
  EXPECT_TRUE(isKnownAddress("0xABCD222222222222222222222222222222229F3E", book, history, kOwn));
}

// A received transfer is small below 0.01 USDG or 0.00001 ETH, the limit itself excluded. A
// received amount that cannot be read counts as small; a send does not, however little it moves.
TEST(recipient_check, small_transfer_table) {
  struct Case {
    const char *type, *asset, *amount;
    bool small;
  } cases[] = {
      {"receive", "USDG", "0", true},
      {"receive", "USDG", "0.000001", true},
      {"receive", "USDG", "0.009999", true},
      {"receive", "USDG", "0.01", false},  // the line itself is shown
      {"receive", "USDG", "25", false},
      {"receive", "ETH", "0", true},
      {"receive", "ETH", "0.000000000000000001", true},
      {"receive", "ETH", "0.000009999999999999", true},
      {"receive", "ETH", "0.00001", false},
      {"receive", "ETH", "1.5", false},
      {"receive", "USDG", "not a number", true},
      {"send", "USDG", "0", false},  // the user's own transfers are never hidden
      {"send", "ETH", "0.000000001", false},
  };
  std::vector<TransactionRecord> history;
  std::vector<std::string> expectedIds;
  for (const auto& c : cases) {
    auto r = record(c.type, kKnown);
    r.asset = c.asset;
    r.amount = c.amount;
    // Type, asset and amount together differ in each row, so the id names its row: the first one
    // is receiveUSDG0.
    r.id = std::string(c.type) + c.asset + c.amount;
    EXPECT_EQ(isSmallTransfer(r), c.small) << c.type << " " << c.amount << " " << c.asset;
    history.push_back(r);
    if (c.small) expectedIds.push_back(r.id);
  }
  // The ids come back in history order. Of the 13 rows 7 are small, so the filter has to leave 6
  // records, in step with the id list.
  EXPECT_EQ(smallTransferIds(recordList(history)), expectedIds);
  EXPECT_EQ(withoutSmallTransfers(history).size(), history.size() - expectedIds.size());
}

TEST(recipient_check, suggestions_table) {
  const std::string bob = "0x2222222222222222222222222222222222222222";
  const std::string carol = "0x3333333333333333333333333333333333333333";
  const std::string mallory = "0x4444444444444444444444444444444444444444";
  AddressBook book{{kKnown, "Alice"}, {bob, "Bob's shop"}};
  // Bob is both a contact and a past recipient, yet typing 0x lists him once: contacts come first,
  // in book order, then recipients of sends who are not in the book. The malformed counterparty is
  // dropped.
  RecordList history{record("send", carol), record("receive", mallory), record("send", bob),
                     record("send", "not an address")};
  struct Case {
    const char* typed;
    std::vector<std::string> addresses;
  } cases[] = {
      {"", {}},
      {"ali", {kKnown}},  // a name, case aside
      {"SHOP", {bob}},    // anywhere in the name
      {"0x33", {carol}},  // a recent recipient by address
      {"0x44", {}},       // a sender is never suggested
      {"0x", {kKnown, bob, carol}},
      {"0xabcd111111111111111111111111111111119f3e", {}},  // typed in full
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : suggestRecipients(c.typed, book, history)) got.push_back(e.address);
    EXPECT_EQ(got, c.addresses) << c.typed;
  }
  AddressBook many;
  // Eight contacts match "n", with the addresses 0x11...1 to 0x88...8, and the list is cut at
  // five.
  for (char d = '1'; d <= '8'; ++d) many.push_back({"0x" + std::string(40, d), "n"});
  EXPECT_EQ(suggestRecipients("n", many, {}).size(), 5u);
}

TEST(address_book, parse_keeps_only_sound_entries) {
  // Of two entries with the same address the first wins, so "Bob" stays and "again" goes. A short
  // address, a blank or missing name and an element that is no object cost just that entry, not
  // the whole book. An unknown field such as note is ignored.
  auto book = parseAddressBook(
      R"([{"address":"0x2222222222222222222222222222222222222222","name":"  Bob  "},)"
      R"({"address":"0x2222222222222222222222222222222222222222","name":"again"},)"
      R"({"address":"0x12","name":"short"},{"address":"0x3333333333333333333333333333333333333333","name":" "},)"
      R"({"address":"0x4444444444444444444444444444444444444444"},7,)"
      R"({"address":"0x5555555555555555555555555555555555555555","name":"Eve","note":"kept out"}])");
  EXPECT_EQ(book, (AddressBook{{"0x2222222222222222222222222222222222222222", "Bob"},
                               {"0x5555555555555555555555555555555555555555", "Eve"}}));
  // Writing the book out and reading it back gives an equal one, names and order included.
  EXPECT_EQ(parseAddressBook(addressBookText(book)), book);
  EXPECT_TRUE(parseAddressBook("{").empty());
  EXPECT_TRUE(parseAddressBook(R"({"address":"x"})").empty());
}

TEST(address_book, names_edits_and_deletes) {
  EXPECT_EQ(contactNameText("  Café  "), "Café");
  EXPECT_EQ(contactNameText(std::string(50, 'a')), std::string(40, 'a'));
  EXPECT_EQ(contactNameField("Alice "), "Alice ");  // the field keeps a space typed last
  // 40 two-byte characters are kept whole, never cut inside one.
  std::string e;
  for (int i = 0; i < 45; ++i) e += "é";
  // The 45 characters take 90 bytes, and the cut after 40 characters leaves 80. A limit counted in
  // bytes would leave 40.
  EXPECT_EQ(contactNameText(e).size(), 80u);
  AddressBook book = withContact({}, {kKnown, "Alice"});
  // The address is matched with case aside, so this renames the contact instead of adding a second
  // one. The edit arrives in the returned book, hence the assignment.
  book = withContact(book, {"0xabcd111111111111111111111111111111119f3e", "Alice B."});
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].name, "Alice B.");
  EXPECT_TRUE(withoutContact(book, "0xABCD111111111111111111111111111111119F3E").empty());
}

}  // namespace
}  // namespace varkesto::state
