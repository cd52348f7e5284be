/*
 * Starts coroutines that nobody awaits and suspends others on GLib timers. A spawned task is owned
 * by a detached wrapper that logs its failure. A sleep holds a timer source and a shutdown hook
 * while it waits, and is resumed from the main loop.
 */
#include "platform/task.hpp"

#include <iostream>
#include <optional>

#include "platform/shutdown.hpp"

namespace varkesto::platform {
namespace {

// `task` lives in this coroutine's frame until the body ends; catching everything here keeps
// Detached from calling std::terminate.
detail::Detached runSpawned(Task<void> task, std::string label) {
  try {
    co_await task;
  } catch (const std::exception& e) {
    std::cerr << label << ": " << e.what() << '\n';
  } catch (...) {
    std::cerr << label << ": unknown failure\n";
  }
}

// The timer source dies with the awaiter, so a coroutine destroyed while it sleeps is never
// resumed afterwards.
struct SleepAwaiter {
  std::chrono::milliseconds delay;
  guint source = 0;
  std::coroutine_handle<> waiting;
  std::optional<detail::ShutdownHook> atClose;

  explicit SleepAwaiter(std::chrono::milliseconds d) : delay(d) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  ~SleepAwaiter() {
    if (source) g_source_remove(source);
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    waiting = h;
    // A negative delay would become a huge unsigned one, so it counts as zero.
    auto ms = delay.count() < 0 || shuttingDown() ? 0 : static_cast<guint>(delay.count());
    source = g_timeout_add(ms, &SleepAwaiter::fire, this);
    // At close the sleep ends on the next loop turn, never inside beginShutdown.
    atClose.emplace([this] {
      if (!source) return;
      g_source_remove(source);
      source = g_timeout_add(0, &SleepAwaiter::fire, this);
    });
  }
  void await_resume() const noexcept {}

  static gboolean fire(gpointer self) {
    auto* awaiter = static_cast<SleepAwaiter*>(self);
    // Cleared first: the sleeper may run on and destroy this awaiter inside resume(), so nothing
    // may touch it afterwards.
    awaiter->source = 0;
    awaiter->waiting.resume();
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

void spawn(Task<void> task, std::string label) {
  runSpawned(std::move(task), std::move(label));
}

namespace {
bool instantSleep = false;
}  // namespace

void setInstantSleep(bool instant) {
  instantSleep = instant;
}

Task<void> sleep(std::chrono::milliseconds delay) {
  // Even a zero delay goes through a timer, so the caller never resumes synchronously.
  co_await SleepAwaiter{instantSleep ? std::chrono::milliseconds(0) : delay};
}

}  // namespace varkesto::platform
