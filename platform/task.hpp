#pragma once
// The async ground: lazy coroutines on the one GLib main loop.
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <glib.h>

namespace varkesto::platform {

template <class T = void>
class Task;

namespace detail {

/// Where a finished coroutine goes next: its awaiter, or nowhere.
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
    auto next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void rethrowIfFailed() const {
    if (error) std::rethrow_exception(error);
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    rethrowIfFailed();
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const { rethrowIfFailed(); }
};

}  // namespace detail

/// A lazy coroutine: nothing runs until it is awaited, spawned or run blocking. Move-only; its
/// result or its exception passes to whoever awaits it.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) noexcept : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  /// Starts the coroutine with no awaiter; true once it has finished.
  void start() { handle_.resume(); }
  bool done() const noexcept { return handle_.done(); }
  /// The result of a finished task; rethrows its failure.
  T take() { return handle_.promise().take(); }

 private:
  void reset() noexcept {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> detail::Promise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}

/// Starts `task` now on the GLib main loop and keeps it alive until it ends; a failure is written
/// to stderr as "<label>: <message>", never lost.
void spawn(Task<void> task, std::string label);

/// Ends after `delay` on the default main context (g_timeout).
Task<void> sleep(std::chrono::milliseconds delay);
/// Test seam (fuzzing with fake peers): while set, every sleep ends at the next main-loop
/// iteration, so retry waits cost no time.
void setInstantSleep(bool instant);

/// Iterates the default GLib main context until `task` ends; returns its value or rethrows. For
/// tests and tools; the program itself runs the loop once in main.
template <class T>
T runBlocking(Task<T> task) {
  task.start();
  while (!task.done()) g_main_context_iteration(nullptr, TRUE);
  return task.take();
}

namespace detail {

/// A coroutine that starts at once and frees itself when it ends; used to keep children alive.
struct Detached {
  struct promise_type {
    Detached get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

template <class A, class B>
struct JoinState {
  std::optional<A> a;
  std::optional<B> b;
  std::exception_ptr error;
  std::coroutine_handle<> waiting;
  bool finished() const { return error || (a && b); }
  void settle() {
    if (finished() && waiting) std::exchange(waiting, {}).resume();
  }
};

template <class T, class S, class Slot>
Detached runJoined(Task<T> task, std::shared_ptr<S> state, Slot slot) {
  try {
    auto v = co_await task;
    if (!state->error) (state.get()->*slot).emplace(std::move(v));
  } catch (...) {
    if (!state->error) state->error = std::current_exception();
  }
  state->settle();
}

template <class A, class B>
struct JoinWait {
  JoinState<A, B>* state;
  bool await_ready() const noexcept { return state->finished(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiting = h; }
  void await_resume() const noexcept {}
};

}  // namespace detail

/// Runs both at once; fails with the first failure to arrive (the other one runs on, its outcome
/// dropped); else gives both results, `a` first, whichever finished first.
template <class A, class B>
Task<std::pair<A, B>> whenBoth(Task<A> a, Task<B> b) {
  auto state = std::make_shared<detail::JoinState<A, B>>();
  detail::runJoined(std::move(a), state, &detail::JoinState<A, B>::a);
  detail::runJoined(std::move(b), state, &detail::JoinState<A, B>::b);
  co_await detail::JoinWait<A, B>{state.get()};
  if (state->error) std::rethrow_exception(state->error);
  co_return std::pair<A, B>{std::move(*state->a), std::move(*state->b)};
}

}  // namespace varkesto::platform
