#pragma once
// Work of many milliseconds (reading a large answer) on a GLib worker thread, awaited on the
// main loop, which stays free meanwhile.
#include <gio/gio.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async_call.hpp"
#include "platform/task.hpp"

namespace varkesto::platform {

/// `work()` on a worker thread; its result, or its exception, where it is awaited. `work` must
/// own what it reads: an awaiting coroutine destroyed first (a shutdown) leaves it to end alone,
/// and its result is dropped then.
template <class T>
Task<T> onWorker(std::function<T()> work) {
  struct Job {
    std::function<T()> work;
    std::optional<T> result{};
    std::exception_ptr error{};
  };
  auto job = std::make_shared<Job>(Job{std::move(work)});
  AsyncCall::Start start = [job](GAsyncReadyCallback ready, gpointer data) {
    GTask* task = g_task_new(nullptr, nullptr, ready, data);
    g_task_set_task_data(task, new std::shared_ptr<Job>(job),
                         [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer d, GCancellable*) {
      auto& j = **static_cast<std::shared_ptr<Job>*>(d);
      try {
        j.result.emplace(j.work());
      } catch (...) {
        j.error = std::current_exception();
      }
      g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
  };
  (void)co_await AsyncCall(std::move(start));
  if (job->error) std::rethrow_exception(job->error);
  co_return std::move(*job->result);
}

}  // namespace varkesto::platform
