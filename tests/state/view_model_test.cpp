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

}  // namespace
}  // namespace varkesto::state
