#pragma once
// One-shot timers owned by one object: each stopped when its owner goes, so a timer never fires
// into a destroyed controller.
#include <chrono>
#include <functional>
#include <set>

#include "state/clock.hpp"

namespace varkesto::state {

class Timers {
 public:
  /// Timers on `clock`, which must outlive them.
  explicit Timers(Clock& clock) : clock_(clock) {}
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  ~Timers() { clear(); }

  /// Runs `fn` once after `delay`.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  /// Stops every timer that has not fired.
  void clear();

 private:
  Clock& clock_;
  std::set<Clock::TimerId> ids_;
};

}  // namespace varkesto::state
