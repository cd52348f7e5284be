#pragma once
// Awaits one GIO async call on the main loop. The pending state lives on the heap: when the
// awaiting coroutine is destroyed first, the state is marked abandoned and freed by the late
// callback (cancelled by then), which resumes nothing.
#include <gio/gio.h>

#include <coroutine>
#include <functional>
#include <utility>

#include "platform/glib_ptr.hpp"

namespace varkesto::platform {

class AsyncCall {
 public:
  /// Starts the call with the callback and data to hand to GIO.
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;
  explicit AsyncCall(Start start) : start_(std::move(start)) {}
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;
  ~AsyncCall() {
    if (!state_) return;
    if (state_->done)
      delete state_;
    else
      state_->abandoned = true;
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    state_ = new State{h};
    start_(&AsyncCall::ready, state_);
  }
  /// The call's result, to finish it with (the *_finish function of the call).
  GObjectPtr<GAsyncResult> await_resume() noexcept { return std::move(state_->result); }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    GObjectPtr<GAsyncResult> result{};
    bool done = false;
    bool abandoned = false;
  };
  static void ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->abandoned) {
      delete state;
      return;
    }
    state->done = true;
    state->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    state->waiting.resume();
  }
  Start start_;
  State* state_ = nullptr;
};

}  // namespace varkesto::platform
