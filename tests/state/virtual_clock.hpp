#pragma once
// A clock for controller tests whose time passes only when asked: a flow's sleep ends as soon as
// the main loop has nothing else to do (the time jumps to its end, firing every timer due
// before), and advance() moves the time on for timers. Bounds of seconds or minutes then run in
// milliseconds of real time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include <glib.h>

#include "state/clock.hpp"

namespace varkesto::testing {

class VirtualClock final : public state::Clock {
 public:
  /// Starts at `startMs` (ms since the Unix epoch).
  explicit VirtualClock(std::int64_t startMs = 1'700'000'000'000);
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  ~VirtualClock() override;

  std::int64_t now() const override { return now_; }
  platform::Task<void> sleep(std::chrono::milliseconds delay) override;
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  /// Moves the time on by `span`: each timer and sleep due meanwhile fires in the order of its
  /// time, with the main loop run between them until nothing is ready.
  void advance(std::chrono::milliseconds span);

 private:
  struct Entry {
    std::int64_t due;
    bool sleep;
    std::function<void()> fn;
  };
  struct SleepAwaiter;

  TimerId add(std::chrono::milliseconds delay, bool sleep, std::function<void()> fn);
  /// The entry due first (ties: the one added first), or entries_.end().
  std::map<TimerId, Entry>::iterator earliest(bool sleepOnly);
  void fire(std::map<TimerId, Entry>::iterator it);
  void armIdle();
  static gboolean onIdle(gpointer self);

  std::int64_t now_;
  TimerId nextId_ = 1;
  std::map<TimerId, Entry> entries_;
  guint idle_ = 0;
};

}  // namespace varkesto::testing
