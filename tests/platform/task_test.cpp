/*
 * Exercises the coroutine Task and its helpers sleep, whenBoth, spawn and runBlocking. The small
 * coroutines at the top give a value or an error after a chosen delay, and runBlocking drives them
 * to their end. Delays are real time, so the timing checks leave some slack between the expected
 * time and the bound.
 */
#include "platform/task.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varkesto::platform {
namespace {

using std::chrono::milliseconds;

// Records its value after the sleep, so `finished` shows the order of completion, not of start.
// The vector must outlive the task; null records nothing.
Task<int> later(int value, milliseconds delay, std::vector<int>* finished = nullptr) {
  co_await sleep(delay);
  if (finished) finished->push_back(value);
  co_return value;
}

// The message is taken by value so that it lives in the coroutine frame and is still there after
// the sleep.
Task<int> failLater(std::string message, milliseconds delay) {
  co_await sleep(delay);
  throw std::runtime_error(message);
}

// Tasks are lazy, so these two run one after the other, unlike under whenBoth.
Task<int> sum(Task<int> a, Task<int> b) {
  co_return co_await a + co_await b;
}

TEST(task, is_lazy_until_awaited) {
  bool ran = false;
  // The lambda is named because its captures live in the closure, not in the coroutine frame: it
  // must outlive the task it returns.
  auto body = [&]() -> Task<void> {
    ran = true;
    co_return;
  };
  auto task = body();
  EXPECT_FALSE(ran);
  runBlocking(std::move(task));
  EXPECT_TRUE(ran);
}

TEST(task, passes_value_and_failure_through_co_await) {
  EXPECT_EQ(runBlocking(sum(later(2, milliseconds(1)), later(3, milliseconds(0)))), 5);
  EXPECT_THROW(
      {
        try {
          runBlocking(sum(later(2, milliseconds(0)), failLater("boom", milliseconds(0))));
        } catch (const std::runtime_error& e) {
          // EXPECT_THROW checks only the type, so the text is checked here and the exception
          // thrown on.
          EXPECT_STREQ(e.what(), "boom");
          throw;
        }
      },
      std::runtime_error);
}

TEST(task, sleep_waits_at_least_its_delay) {
  auto start = std::chrono::steady_clock::now();
  runBlocking(sleep(milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

TEST(when_both, gives_results_in_argument_order_when_b_finishes_first) {
  std::vector<int> finished;
  auto both = runBlocking(
      whenBoth(later(1, milliseconds(40), &finished), later(2, milliseconds(0), &finished)));
  // b has no delay and records 2 while a still sleeps for 40 ms; the pair keeps the argument order
  // all the same.
  EXPECT_EQ(finished, (std::vector<int>{2, 1}));
  EXPECT_EQ(both, (std::pair<int, int>{1, 2}));
}

TEST(when_both, runs_both_at_once) {
  auto start = std::chrono::steady_clock::now();
  runBlocking(whenBoth(later(1, milliseconds(60)), later(2, milliseconds(60))));
  // Run one after the other, the two sleeps would take at least 120 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(115));
}

TEST(when_both, fails_with_the_first_failure_to_arrive) {
  struct Case {
    milliseconds aDelay, bDelay;
    bool aFails, bFails;
    const char* expected;
  };
  // The delays decide which failure comes first: in the third row a would fail at 30 ms but b
  // fails at 0, so "b failed" is expected. The first two rows have one failing side, which must
  // win although the other would succeed.
  const Case cases[] = {
      {milliseconds(0), milliseconds(30), true, false, "a failed"},
      {milliseconds(30), milliseconds(0), false, true, "b failed"},
      {milliseconds(30), milliseconds(0), true, true, "b failed"},
      {milliseconds(0), milliseconds(30), true, true, "a failed"},
  };
  for (const auto& c : cases) {
    auto a = c.aFails ? failLater("a failed", c.aDelay) : later(1, c.aDelay);
    auto b = c.bFails ? failLater("b failed", c.bDelay) : later(2, c.bDelay);
    try {
      runBlocking(whenBoth(std::move(a), std::move(b)));
      ADD_FAILURE() << "no failure for " << c.expected;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
  // A failure returns while the slower side may have up to 30 ms left; running the loop for 50 ms
  // lets it wake within this test.
  runBlocking(sleep(milliseconds(50)));  // the dropped sides end without touching freed state
}

TEST(when_both, does_not_wait_for_the_other_side_after_a_failure) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(runBlocking(whenBoth(failLater("a", milliseconds(0)), later(2, milliseconds(300)))),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(250));
  // Outlasts the 300 ms side, so that it does not wake during a later test.
  runBlocking(sleep(milliseconds(320)));
}

TEST(spawn, runs_now_and_reports_failure_with_its_label) {
  bool ran = false;
  auto ok = [&]() -> Task<void> {
    ran = true;
    co_return;
  };
  // The body never suspends, so `ran` must be set by the time spawn returns, with no runBlocking.
  spawn(ok(), "ok");
  EXPECT_TRUE(ran);

  // Capturing starts before the spawn and ends after 20 ms of running the loop, time enough for
  // the failure at 1 ms. Nobody awaits the task, so stderr is where its error shows.
  testing::internal::CaptureStderr();
  auto failing = []() -> Task<void> {
    co_await sleep(milliseconds(1));
    throw std::runtime_error("it broke");
  };
  spawn(failing(), "Background job");
  runBlocking(sleep(milliseconds(20)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Background job: it broke\n");
}

}  // namespace
}  // namespace varkesto::platform
