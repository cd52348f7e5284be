#pragma once
// Time as the controller sees it: the wall clock, waits inside flows, and one-shot timers. The
// program runs on the GLib loop's; tests give a virtual clock, so that bounds of seconds and
// minutes pass without waiting for them.
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/task.hpp"

namespace varkesto::state {

class Clock {
 public:
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;
  /// Milliseconds since the Unix epoch.
  virtual std::int64_t now() const = 0;
  /// Ends after `delay` (at close, as platform::sleep does, at once).
  virtual platform::Task<void> sleep(std::chrono::milliseconds delay) = 0;
  /// Runs `fn` once after `delay`; the id cancels it until then.
  virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  /// Stops the timer `id` when it has not fired (an unknown id: nothing happens).
  virtual void cancel(TimerId id) = 0;
};

/// The GLib main loop's clock: g_get_real_time, platform::sleep, g_timeout_add. One per process.
Clock& loopClock();

}  // namespace varkesto::state
