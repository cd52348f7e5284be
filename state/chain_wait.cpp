#include "state/chain_wait.hpp"

#include <algorithm>

#include "state/policy.hpp"

namespace varkesto::state {

platform::Task<bool> lookUntil(Clock& clock, std::chrono::milliseconds bound, ChainLook look) {
  using std::chrono::milliseconds;
  // The time waited is the clock's forward steps: the clock is the wall's, and one set back
  // must not make the wait last until the wall has caught up again.
  std::int64_t last = clock.now(), waited = 0;
  auto elapsed = [&] {
    const std::int64_t now = clock.now();
    waited += std::max<std::int64_t>(0, now - last);
    last = now;
    return waited;
  };
  for (;;) {
    const std::int64_t lookAt = elapsed();
    if (co_await look()) co_return true;
    const std::int64_t after = elapsed();
    if (after >= bound.count()) co_return false;
    // From the look's start, so that a slow node's answers do not stretch the schedule, and no
    // later than the bound, so that the last look comes at it.
    const auto pause = policy::inclusionPause(milliseconds(lookAt));
    const milliseconds next(std::min(lookAt + pause.count(), bound.count()) - after);
    if (next.count() > 0) co_await clock.sleep(next);
  }
}

}  // namespace varkesto::state
