/*
 * Keeps timers and sleeps in one map keyed by id and moves a stored time instead of waiting. A
 * sleep enters through SleepAwaiter and a timer through after(); both become entries made by
 * add(), and fire() sets the time to the entry's due time and runs its callback. Two things drive
 * fire(): advance(), up to a target time, and a low-priority GLib idle source that stays installed
 * while a sleep is pending.
 */
#include "tests/state/virtual_clock.hpp"

#include <algorithm>
#include <coroutine>

namespace varkesto::testing {

struct VirtualClock::SleepAwaiter {
  VirtualClock* clock;
  std::chrono::milliseconds delay;
  TimerId id = 0;

  SleepAwaiter(VirtualClock* c, std::chrono::milliseconds d) : clock(c), delay(d) {}
  // The callback given to add() keeps `this`, so the awaiter must stay at one address while it
  // waits.
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  // A coroutine destroyed while it sleeps is never resumed afterwards.
  ~SleepAwaiter() {
    if (id) clock->cancel(id);
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    id = clock->add(delay, true, [this, waiting] {
      // Cleared before resuming: the entry is already gone, and resume() may run the coroutine
      // past its co_await and destroy this awaiter, so nothing after it may touch a member.
      id = 0;
      waiting.resume();
    });
  }
  void await_resume() const noexcept {}
};

VirtualClock::VirtualClock(std::int64_t startMs) : now_(startMs) {}

VirtualClock::~VirtualClock() {
  // The source holds a bare pointer to this clock and must not outlive it.
  if (idle_) g_source_remove(idle_);
}

platform::Task<void> VirtualClock::sleep(std::chrono::milliseconds delay) {
  co_await SleepAwaiter{this, delay};
}

state::Clock::TimerId VirtualClock::after(std::chrono::milliseconds delay,
                                          std::function<void()> fn) {
  return add(delay, false, std::move(fn));
}

void VirtualClock::cancel(TimerId id) {
  entries_.erase(id);
}

state::Clock::TimerId VirtualClock::add(std::chrono::milliseconds delay, bool sleep,
                                        std::function<void()> fn) {
  const TimerId id = nextId_++;
  // A negative delay counts as 0, so an entry is never due before the time at which it was added.
  entries_.emplace(id,
                   Entry{now_ + std::max<std::int64_t>(delay.count(), 0), sleep, std::move(fn)});
  // A timer alone does not arm the source: it waits for advance() or for a sleep that ends later.
  if (sleep) armIdle();
  return id;
}

std::map<state::Clock::TimerId, VirtualClock::Entry>::iterator VirtualClock::earliest(
    bool sleepOnly) {
  auto best = entries_.end();
  // Ids grow, so the walk goes from the oldest entry on; the strict `<` keeps the older of two
  // entries due together.
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if ((!sleepOnly || it->second.sleep) &&
        (best == entries_.end() || it->second.due < best->second.due))
      best = it;
  return best;
}

void VirtualClock::fire(std::map<TimerId, Entry>::iterator it) {
  now_ = std::max(now_, it->second.due);
  // Taken out first: the callback may add or cancel entries.
  auto fn = std::move(it->second.fn);
  entries_.erase(it);
  fn();
}

void VirtualClock::armIdle() {
  // Low priority lets the loop's other ready work go first. A nonzero `idle_` means the source is
  // already installed.
  if (!idle_) idle_ = g_idle_add_full(G_PRIORITY_LOW, &VirtualClock::onIdle, this, nullptr);
}

gboolean VirtualClock::onIdle(gpointer self) {
  auto* clock = static_cast<VirtualClock*>(self);
  // Looked up again at each dispatch, which fires one entry, so work started by a callback gets
  // its turn before the time jumps again.
  if (clock->earliest(true) == clock->entries_.end()) {
    clock->idle_ = 0;
    return G_SOURCE_REMOVE;
  }
  // Whatever is due first, up to the sleep's end: timers due before it fire in their turn.
  clock->fire(clock->earliest(false));
  return G_SOURCE_CONTINUE;
}

void VirtualClock::advance(std::chrono::milliseconds span) {
  const std::int64_t target = now_ + span.count();
  for (;;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    auto next = earliest(false);
    if (next == entries_.end() || next->second.due > target) break;
    fire(next);
  }
  // The loop turns above also run the idle source, so with a sleep pending the time may already be
  // past the target; it must not go back.
  now_ = std::max(now_, target);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace varkesto::testing
