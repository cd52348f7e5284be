#include "state/view_model.hpp"

#include <gtest/gtest.h>

namespace varkesto::state {
namespace {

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
  EXPECT_EQ(Json::parse(last).size(), initialViewModel().size());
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
  EXPECT_EQ(last, R"({"activeView":"recovery","selectedAsset":"ETH"})");
  EXPECT_EQ(model.enumValue<Member::selectedAsset>(), Asset::ETH);
  model.set(Member::selectedAsset, "BTC");  // only a hand-written set can do this
  EXPECT_THROW(model.enumValue<Member::selectedAsset>(), std::bad_optional_access);
}

// Only the members the description types by an enum have the typed accessors.
template <Member M>
concept EnumMember = requires {
  typename MemberEnum<M>::type;
};
static_assert(EnumMember<Member::selectedAsset> && EnumMember<Member::activeView>);
static_assert(!EnumMember<Member::busy> && !EnumMember<Member::sendStep>);

}  // namespace
}  // namespace varkesto::state
