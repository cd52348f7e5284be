/*
 * Drives a ViewModel through its setters and checks both what reads back at once and what the
 * patch sink receives later. A change reads back from the model immediately, but its patch reaches
 * the sink only when the default GLib main context runs, so the tests register a sink, make
 * changes, iterate the context and then compare. Most patches are compared as exact JSON text,
 * which makes member order part of what is checked. List members get extra cases because a change
 * to one entry can travel alone or within the whole list.
 */
#include "state/view_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace varkesto::state {
namespace {

// Drains the default context without blocking (FALSE), so it returns at once when nothing is
// queued, and work queued by a callback during the drain runs too.
void iterateOnce() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

TEST(view_model, changes_are_coalesced_into_one_patch_per_iteration) {
  ViewModel model;
  std::vector<std::string> patches;
  model.setPatchSink([&](const std::string& p) { patches.push_back(p); });
  model.set(Member::sendAmount, "1");
  model.set(Member::sendAmount, "12");
  model.set(Member::busy, true);
  model.set(Member::syncing, false);  // unchanged: not sent
  EXPECT_TRUE(patches.empty());       // never from inside set
  iterateOnce();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0], R"({"sendAmount":"12","busy":true})");
  // With nothing changed since the last patch, another iteration must stay silent.
  iterateOnce();
  EXPECT_EQ(patches.size(), 1u);
}

TEST(view_model, resend_gives_the_whole_model) {
  ViewModel model;
  std::string last;
  model.setPatchSink([&](const std::string& p) { last = p; });
  model.resend();
  iterateOnce();
  EXPECT_EQ(Json::parse(last), Json::parse(model.snapshot()));
  // Counted against the initial model as well, since a member missing from both the patch and the
  // snapshot would pass the comparison above.
  EXPECT_EQ(Json::parse(last).size(), initialViewModel().size());
}

// Each row is what one iteration does to a list of three entries, and the patch it sends.
TEST(view_model, entry_changes_send_the_entries_alone_unless_the_member_goes_whole) {
  struct Case {
    const char* what;
    std::function<void(ViewModel&)> change;
    const char* patch;
  };
  const Json three = Json::array({{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}});
  const Json changed = {{"id", "b"}, {"status", "confirmed"}};
  const Case cases[] = {
      {"a change", [&](ViewModel& m) { m.setEntry(Member::transactions, 1, changed); },
       R"({"@entries":{"transactions":[{"at":1,"set":{"id":"b","status":"confirmed"}}]}})"},
      {"an equal entry",
       [&](ViewModel& m) {
         // Equal to what index 2 already holds, so nothing is left to send.
         m.setEntry(Member::transactions, 2, {{"id", "c"}});
       },
       "{}"},
      {"inserts in order",
       [](ViewModel& m) {
         m.insertEntry(Member::transactions, 0, {{"id", "n"}});
         // Positions count the earlier changes of the same patch: after the insert at 0 the list
         // has four entries, so 4 appends.
         m.insertEntry(Member::transactions, 4, {{"id", "z"}});
       },
       R"({"@entries":{"transactions":[{"at":0,"insert":{"id":"n"}},{"at":4,"insert":{"id":"z"}}]}})"},
      {"a change, then the whole list",
       [&](ViewModel& m) {
         m.setEntry(Member::transactions, 1, changed);
         // The whole list replaces the entry change still waiting, which must not be sent beside
         // it.
         m.set(Member::transactions, Json::array({{{"id", "x"}}}));
       },
       R"({"transactions":[{"id":"x"}]})"},
      {"the whole list, then a change",
       [&](ViewModel& m) {
         m.set(Member::transactions, Json::array({{{"id", "x"}}}));
         // The list is already due to go whole, so the change is folded into it and no "@entries"
         // appears.
         m.setEntry(Member::transactions, 0, changed);
       },
       R"({"transactions":[{"id":"b","status":"confirmed"}]})"},
  };
  for (const auto& c : cases) {
    ViewModel model;
    model.set(Member::transactions, three);
    // Takes the patch holding the starting list, so that the sink sees only what the case changes.
    model.takePatch();
    std::vector<std::string> patches;
    model.setPatchSink([&](const std::string& p) { patches.push_back(p); });
    c.change(model);
    iterateOnce();
    // No call to the sink and an empty patch count as the same result.
    EXPECT_EQ(patches.empty() ? "{}" : patches[0], c.patch) << c.what;
    EXPECT_LE(patches.size(), 1u) << c.what;
  }
  ViewModel model;
  model.set(Member::transactions, three);
  model.insertEntry(Member::transactions, 0, {{"id", "n"}});
  EXPECT_EQ(model.get(Member::transactions).size(), 4u);
  EXPECT_EQ(model.get(Member::transactions)[0]["id"], "n");  // the model reads as a whole list
  EXPECT_THROW(model.insertEntry(Member::transactions, 9, {}), std::out_of_range);
  EXPECT_THROW(model.setEntry(Member::transactions, 9, {}), std::out_of_range);
}

// Entry changes at any place, read between them whole (get, snapshot) or not: the list is always
// the one a plain list given the same changes would be.
TEST(view_model, entry_changes_read_back_as_the_list_they_make) {
  // The steps turn a b c into y n1 x mid m b last c. Places refer to the list as it stands at that
  // step: "end" goes in at 5 of six entries, before c, and "last" later replaces it at 6, after
  // "mid" has moved it along.
  struct Step {
    bool insert;
    std::size_t at;
    const char* id;
    bool readWhole;  ///< the list read whole after the step
  } steps[] = {
      {true, 0, "n1", false},  {true, 2, "m", false},    {false, 1, "x", true},
      {true, 0, "n2", false},  {true, 5, "end", true},   {false, 0, "y", false},
      {true, 3, "mid", false}, {false, 6, "last", true},
  };
  ViewModel model;
  Json expected = Json::array({{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}});
  model.set(Member::transactions, expected);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    const Json entry = {{"id", s.id}};
    if (s.insert) {
      model.insertEntry(Member::transactions, s.at, entry);
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(s.at), entry);
    } else {
      model.setEntry(Member::transactions, s.at, entry);
      expected[s.at] = entry;
    }
    if (s.readWhole) {
      EXPECT_EQ(model.get(Member::transactions), expected);
      EXPECT_EQ(Json::parse(model.snapshot())["transactions"], expected);
    }
  }
  EXPECT_EQ(model.get(Member::transactions), expected);
  EXPECT_THROW(model.insertEntry(Member::busy, 0, {}), std::out_of_range);  // no list
}

TEST(view_model, enum_members_read_and_set_as_their_enums) {
  ViewModel model;
  EXPECT_EQ(model.enumValue<Member::selectedAsset>(), Asset::USDG);  // the start value
  EXPECT_EQ(model.enumValue<Member::activeView>(), ActiveView::wallet);
  std::string last;
  model.setPatchSink([&](const std::string& p) { last = p; });
  model.setEnum<Member::selectedAsset>(Asset::ETH);
  model.setEnum<Member::activeView>(ActiveView::recovery);
  iterateOnce();
  // Neither the order of the calls, as selectedAsset was set first, nor alphabetical, as the first
  // test has sendAmount before busy.
  EXPECT_EQ(last, R"({"activeView":"recovery","selectedAsset":"ETH"})");
  EXPECT_EQ(model.enumValue<Member::selectedAsset>(), Asset::ETH);
  model.set(Member::selectedAsset, "BTC");  // only a hand-written set can do this
  // The plain set stores text that names no Asset; the fault shows only when the member is read as
  // its enum.
  EXPECT_THROW(model.enumValue<Member::selectedAsset>(), std::bad_optional_access);
}

// Only the members the description types by an enum have the typed accessors.
template <Member M>
concept EnumMember = requires {
  typename MemberEnum<M>::type;
};
static_assert(EnumMember<Member::selectedAsset> && EnumMember<Member::activeView>);
// A missing type makes the concept false instead of stopping the build, which is what lets the
// absence be asserted.
static_assert(!EnumMember<Member::busy> && !EnumMember<Member::sendStep>);

}  // namespace
}  // namespace varkesto::state
