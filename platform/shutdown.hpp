#pragma once
// The program's end: what is still waiting when the controller goes is ended at once, so no
// peer (a silent server, a long Retry-After) can keep the process alive.
#include <functional>

namespace varkesto::platform {

/// Cancels every request in flight (each fails with HttpError NoAnswer "Failed to fetch:
/// cancelled at close") and ends every sleep now; until endShutdown, a new request fails at
/// once in the same way and a new sleep ends at once.
void beginShutdown();
/// Lets requests and sleeps run normally again (tests build several controllers in turn).
void endShutdown();
/// True between beginShutdown and endShutdown.
bool shuttingDown();

namespace detail {
/// A waiter that beginShutdown ends: registered while it waits, removed when it is done.
class ShutdownHook {
 public:
  explicit ShutdownHook(std::function<void()> onShutdown);
  ShutdownHook(const ShutdownHook&) = delete;
  ShutdownHook& operator=(const ShutdownHook&) = delete;
  ~ShutdownHook();

 private:
  std::function<void()> onShutdown_;
  friend void varkesto::platform::beginShutdown();
};
}  // namespace detail

}  // namespace varkesto::platform
