/*
 * Checks both ways in which the clock's time moves: advance() for plain timers, and a turning main
 * loop for a sleep. The callbacks record what the clock reads as they run, so order and virtual
 * time are checked together.
 */
#include "tests/state/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varkesto::testing {
namespace {

using std::chrono::milliseconds;

platform::Task<void> sleepThenNote(VirtualClock& clock, milliseconds span, std::string& note) {
  co_await clock.sleep(span);
  note = "woke at " + std::to_string(clock.now());
}

TEST(virtual_clock, timers_fire_in_their_order_only_as_time_is_advanced) {
  VirtualClock clock(1000);
  std::vector<std::string> fired;
  clock.after(milliseconds(300), [&] { fired.push_back("300 at " + std::to_string(clock.now())); });
  clock.after(milliseconds(100), [&] { fired.push_back("100 at " + std::to_string(clock.now())); });
  auto cancelled = clock.after(milliseconds(200), [&] { fired.push_back("cancelled"); });
  clock.cancel(cancelled);
  // From 1000 to 1250: the timer due at 1100 fires, the one due at 1300 does not, and the clock
  // stops at the target rather than at the last timer fired.
  clock.advance(milliseconds(250));
  EXPECT_EQ(fired, (std::vector<std::string>{"100 at 1100"}));
  EXPECT_EQ(clock.now(), 1250);
  clock.advance(milliseconds(50));
  EXPECT_EQ(fired, (std::vector<std::string>{"100 at 1100", "300 at 1300"}));
}

TEST(virtual_clock, a_sleep_of_minutes_ends_at_once_and_fires_the_timers_before_its_end) {
  VirtualClock clock(0);
  std::vector<std::string> fired;
  clock.after(milliseconds(60000), [&] { fired.push_back("a minute"); });
  clock.after(milliseconds(20 * 60000), [&] { fired.push_back("twenty minutes"); });
  std::string note;
  platform::spawn(sleepThenNote(clock, milliseconds(10 * 60000), note), "sleep");
  const gint64 began = g_get_monotonic_time();
  // The sleep ends at 600000, so the timer due at 60000 fires on the way and the one due at
  // 1200000 stays pending. The limit is two seconds of real time in microseconds: a sleep that
  // never ends fails the test instead of hanging it.
  while (note.empty() && g_get_monotonic_time() - began < 2'000'000)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(note, "woke at 600000");
  EXPECT_EQ(fired, (std::vector<std::string>{"a minute"}));
}

}  // namespace
}  // namespace varkesto::testing
