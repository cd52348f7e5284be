#pragma once
// One-shot GLib timeouts owned by one object: each removed when its owner goes, so a timer never
// fires into a destroyed controller.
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
  ~Timers() { clear(); }

  /// Runs `fn` once after `delay`.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  /// Stops every timer that has not fired.
  void clear();

 private:
  struct Entry {
    Timers* owner;
    guint id = 0;
    std::function<void()> fn;
  };
  static gboolean fire(gpointer data);

  std::map<guint, std::unique_ptr<Entry>> entries_;
};

}  // namespace varkesto::state
