/*
 * Replaces shard C's key through the controller on a virtual clock and measures how long after the
 * bundler took the operation its inclusion is noticed. The bundler and log handlers of the harness
 * are wrapped to note times in shared locals: the first sets acceptedAt, and the second finds
 * nothing until the chosen delay has passed since then. The final toast and the time differences
 * are then held against the bounds.
 */
#include <gtest/gtest.h>

#include <optional>

#include "state/policy.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

TEST(shard_c_flow, the_new_key_is_seen_soon_after_the_chain_takes_it_within_the_bound) {
  // The chain includes the rotation this long after the bundler took it (nullopt: never). It is
  // to be seen after at most a fifth more, or a short pause; one never included is looked for
  // until the bound, no longer.
  const std::optional<milliseconds> cases[] = {milliseconds(200), milliseconds(3000), std::nullopt};
  for (const auto& carried : cases) {
    SCOPED_TRACE(carried ? carried->count() : -1);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    std::optional<std::int64_t> acceptedAt, seenAt, lastLook;
    // A copy, taken before the entry is overwritten, so that the wrapper can still call the
    // handler it replaces.
    auto accept = h.service["POST /v1/bundler/userop"];
    h.service["POST /v1/bundler/userop"] = [&, accept](const RecordedRequest& r) {
      acceptedAt = clock.now();
      return accept(r);
    };
    auto included = includesEveryOperation(true);
    h.node["eth_getLogs"] = [&, included](const json& params) {
      // Both sides are lowered because hex addresses may differ in letter case. A query for
      // another contract's logs gets an empty list and does not count as a look.
      const bool entryPoint = wallet::lowerCase(params[0].value("address", "")) ==
                              wallet::lowerCase(std::string(wallet::kEntryPointV06));
      if (!acceptedAt || !entryPoint) return NodeAnswer{.result = json::array()};
      lastLook = clock.now();
      if (!carried || clock.now() - *acceptedAt < carried->count())
        return NodeAnswer{.result = json::array()};
      if (!seenAt) seenAt = clock.now();
      return included(params);
    };
    h.startWithWallet();
    h.action("dismissBackup");
    h.action("replaceShardC");
    h.action("copy", {{"what", "shardCKey"}, {"label", "Shard C Key"}});
    const std::string newKey = h.host.clipboard.back();
    // The key is made during the run, so its address is known only once the key has been copied
    // out.
    if (carried) h.shardCOnChain = wallet::privateKeyToAddress(newKey);
    h.action("dismissBackup");
    h.settle();
    ASSERT_TRUE(acceptedAt);
    if (carried) {
      EXPECT_EQ(h.lastToast().rfind("success|Shard C Replaced|", 0), 0u) << h.lastToast();
      ASSERT_TRUE(seenAt);
      EXPECT_GE(*seenAt - *acceptedAt, carried->count());
      // The larger allowance counts: 200 ms gives max(240, 250) = 250 ms, and 3000 ms gives
      // max(3600, 3050) = 3600 ms.
      EXPECT_LE(*seenAt - *acceptedAt, std::max(carried->count() * 6 / 5, carried->count() + 50));
    } else {
      EXPECT_EQ(h.lastToast(),
                "error|Shard C Not Replaced|The chain has not confirmed the new key yet; the old "
                "key stays in force until it does.");
      ASSERT_TRUE(lastLook);
      // The last look falls exactly on the bound, so giving up early fails as much as looking on.
      EXPECT_EQ(*lastLook - *acceptedAt, state::policy::kInclusionWait.count());
    }
  }
}

}  // namespace
}  // namespace varkesto::testing
