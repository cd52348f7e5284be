#pragma once
// GLib timeouts owned by one object: each removed when it is cancelled or its owner goes, so a
// timer never fires into a destroyed controller.
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include <glib.h>

namespace varkesto::state {

class Timers {
 public:
  Timers() = default;
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  ~Timers();

  /// Runs `fn` once after `delay`; gives the timer's id.
  guint after(std::chrono::milliseconds delay, std::function<void()> fn);
  /// Runs `fn` every `period` until cancelled.
  guint every(std::chrono::milliseconds period, std::function<void()> fn);
  /// Stops every timer.
  void clear();
  /// Stops the timer; an id that already fired or is unknown changes nothing.
  void cancel(guint id);

 private:
  struct Entry {
    Timers* owner;
    guint id = 0;
    bool repeat;
    std::function<void()> fn;
  };
  guint add(std::chrono::milliseconds delay, bool repeat, std::function<void()> fn);
  static gboolean fire(gpointer data);

  std::map<guint, std::unique_ptr<Entry>> entries_;
};

}  // namespace varkesto::state
