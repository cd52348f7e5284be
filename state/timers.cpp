/*
 * Tracks the ids of waiting timers; each leaves the set before its callback runs, so the callback
 * may itself call after or clear.
 */
#include "state/timers.hpp"

#include <memory>

namespace varkesto::state {

void Timers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto id = std::make_shared<Clock::TimerId>(0);
  *id = clock_.after(delay, [this, id, fn = std::move(fn)] {
    ids_.erase(*id);
    fn();
  });
  ids_.insert(*id);
}

void Timers::clear() {
  for (auto id : ids_) clock_.cancel(id);
  ids_.clear();
}

}  // namespace varkesto::state
