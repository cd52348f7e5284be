/*
 * Checks when lookUntil looks, when it stops and what it gives back, with times taken from a
 * VirtualClock. The helper spawns the wait as a coroutine, notes the start of each look and turns
 * the GLib main loop until a result is there. The tests then judge the recorded starts: close
 * together at first, never past the bound, and ended at once by a look that is done or fails.
 */
#include "state/chain_wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "state/policy.hpp"
#include "tests/state/virtual_clock.hpp"

namespace varkesto::testing {
namespace {

using state::policy::kInclusionPoll;
using state::policy::kInclusionWait;
using std::chrono::milliseconds;

struct Waited {
  // Stays empty if the wait has not ended when the helper gives up, so comparing it with true or
  // false catches a hang too.
  std::optional<bool> done;         // lookUntil's result once it ended
  std::vector<std::int64_t> looks;  // each look's start, from the first's
  std::int64_t ended = 0;
};

// Waits on `clock` with looks that take `lookTakes` each and are done from `doneAfter` on.
Waited wait(VirtualClock& clock, std::optional<milliseconds> doneAfter,
            milliseconds lookTakes = milliseconds(0)) {
  Waited w;
  const std::int64_t began = clock.now();
  auto run = [&]() -> platform::Task<void> {
    // Named before it is awaited: GCC 12 destroys a temporary in a co_await twice.
    state::ChainLook look = [&]() -> platform::Task<bool> {
      // Taken before the look's own sleep: whether it is done depends on when it began, not on
      // when it ended.
      const std::int64_t at = clock.now() - began;
      w.looks.push_back(at);
      if (lookTakes.count() > 0) co_await clock.sleep(lookTakes);
      co_return doneAfter.has_value() && at >= doneAfter->count();
    };
    // `done` is set before `ended`, but no co_await lies between them, so the loop below cannot
    // see one without the other.
    w.done = co_await state::lookUntil(clock, kInclusionWait, std::move(look));
    w.ended = clock.now() - began;
  };
  platform::spawn(run(), "lookUntil");
  const gint64 started = g_get_monotonic_time();
  // Five seconds of real time, in microseconds, keep a wait that never ends from hanging the run.
  while (!w.done && g_get_monotonic_time() - started < 5'000'000)
    g_main_context_iteration(nullptr, FALSE);
  return w;
}

TEST(chain_wait, the_first_looks_come_early_and_a_late_one_within_a_fifth_more) {
  const milliseconds cases[] = {milliseconds(0), milliseconds(120), milliseconds(900),
                                milliseconds(3000), milliseconds(9500)};
  for (auto doneAfter : cases) {
    SCOPED_TRACE(doneAfter.count());
    VirtualClock clock;
    Waited w = wait(clock, doneAfter);
    ASSERT_EQ(w.done, true);
    const std::int64_t seen = w.looks.back();
    EXPECT_GE(seen, doneAfter.count());
    // The looser of a fifth more and 50 ms more, which meet at 250 ms: done at 120 allows a look
    // up to 170 (144 would be the fifth), done at 3000 allows 3600.
    EXPECT_LE(seen, std::max(doneAfter.count() * 6 / 5, doneAfter.count() + 50));
    EXPECT_EQ(w.ended, seen);  // no pause after the look that is done
  }
  // Never a fixed second between the first looks.
  VirtualClock clock;
  Waited w = wait(clock, milliseconds(1000));
  // Guards the three indexed reads that follow.
  ASSERT_GE(w.looks.size(), 3u);
  EXPECT_EQ(w.looks[0], 0);
  EXPECT_EQ(w.looks[1], 50);
  EXPECT_EQ(w.looks[2], 100);
}

TEST(chain_wait, the_bound_holds_by_the_clock_however_long_a_look_takes) {
  const milliseconds cases[] = {milliseconds(0), milliseconds(40), milliseconds(700),
                                milliseconds(4000)};
  for (auto lookTakes : cases) {
    SCOPED_TRACE(lookTakes.count());
    VirtualClock clock;
    Waited w = wait(clock, std::nullopt, lookTakes);
    // Running out of time is an ordinary false, not an exception.
    ASSERT_EQ(w.done, false);
    // The last look began within the bound, and the wait ended with it.
    EXPECT_LE(w.looks.back(), kInclusionWait.count());
    EXPECT_GE(w.ended, kInclusionWait.count());
    // The overrun is at most one look or one poll pause, whichever is longer: with looks of 4000
    // ms that is the larger of 4000 and kInclusionPoll.
    EXPECT_LE(w.ended, kInclusionWait.count() + std::max(lookTakes, kInclusionPoll).count());
    // Starts lie no further apart than the longer of a look and the poll pause, so the time a look
    // takes is not added on top of a full pause.
    for (std::size_t i = 1; i < w.looks.size(); ++i)
      EXPECT_LE(w.looks[i] - w.looks[i - 1], std::max(lookTakes, kInclusionPoll).count());
  }
}

TEST(chain_wait, a_failed_look_ends_the_wait_with_its_error) {
  VirtualClock clock;
  int looks = 0;
  std::string error;
  bool ended = false;
  auto run = [&]() -> platform::Task<void> {
    try {
      state::ChainLook look = [&]() -> platform::Task<bool> {
        // Thrown inside the look's coroutine, it surfaces at the co_await in lookUntil and must
        // pass on to the catch below.
        if (++looks == 3) throw std::runtime_error("node unreachable");
        co_return false;
      };
      co_await state::lookUntil(clock, kInclusionWait, std::move(look));
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Reached with or without an error; a failed wait has no result, so the loop needs this flag
    // to stop.
    ended = true;
  };
  platform::spawn(run(), "lookUntil");
  const gint64 started = g_get_monotonic_time();
  while (!ended && g_get_monotonic_time() - started < 5'000'000)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(error, "node unreachable");
  // Exactly three: the failed look is not tried again.
  EXPECT_EQ(looks, 3);
}

}  // namespace
}  // namespace varkesto::testing
