#pragma once
// The one wait of a flow on the chain: a look at once, then the next a fifth of the time waited
// apart (policy::inclusionPause), each pause counted from its look's start, until a look says it
// is done or the bound has passed. The time is read from the Clock, never summed from pauses, so
// a slow node's answers do not stretch the bound.
#include <chrono>
#include <functional>

#include "platform/task.hpp"
#include "state/clock.hpp"

namespace varkesto::state {

/// One look at the chain: true when there is nothing more to wait for.
using ChainLook = std::function<platform::Task<bool>()>;

/// Runs `look` at once and again on the inclusion schedule (the last one at `bound` after the
/// first at the latest) until it gives true (then true) or a look ends `bound` or more after the
/// first began (then false). A look's failure passes through.
platform::Task<bool> lookUntil(Clock& clock, std::chrono::milliseconds bound, ChainLook look);

}  // namespace varkesto::state
