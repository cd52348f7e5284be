#include "platform/shutdown.hpp"

#include <set>
#include <vector>

namespace varkesto::platform {
namespace {

bool closing = false;

std::set<detail::ShutdownHook*>& hooks() {
  static std::set<detail::ShutdownHook*> all;
  return all;
}

}  // namespace

detail::ShutdownHook::ShutdownHook(std::function<void()> onShutdown)
    : onShutdown_(std::move(onShutdown)) {
  hooks().insert(this);
}

detail::ShutdownHook::~ShutdownHook() {
  hooks().erase(this);
}

void beginShutdown() {
  closing = true;
  // A hook may end its waiter, which removes hooks: run a copy, skipping the ones gone.
  std::vector<detail::ShutdownHook*> now(hooks().begin(), hooks().end());
  for (auto* hook : now)
    if (hooks().count(hook) && hook->onShutdown_) hook->onShutdown_();
}

void endShutdown() {
  closing = false;
}

bool shuttingDown() {
  return closing;
}

}  // namespace varkesto::platform
