/*
 * Implements Clock on the GLib main loop, with wall time, awaitable waits and one-shot timers. The
 * map owns the entry of each pending timer, and GLib holds only a raw pointer to it, so an entry
 * leaves the map just when its timer fires or is cancelled. GLib's source id doubles as the
 * TimerId.
 */
#include "state/clock.hpp"

#include <map>
#include <memory>

#include <glib.h>

namespace varkesto::state {
namespace {

class LoopClock final : public Clock {
 public:
  std::int64_t now() const override { return g_get_real_time() / 1000; }

  platform::Task<void> sleep(std::chrono::milliseconds delay) override {
    return platform::sleep(delay);
  }

  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto entry = std::make_unique<Entry>(Entry{this, 0, std::move(fn)});
    // The id exists only after this call, hence the 0 above. Moving the unique_ptr into the map
    // leaves the Entry at the address GLib was given.
    entry->id = g_timeout_add(static_cast<guint>(delay.count()), &LoopClock::fire, entry.get());
    const TimerId id = entry->id;
    entries_.emplace(id, std::move(entry));
    return id;
  }

  void cancel(TimerId id) override {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    g_source_remove(static_cast<guint>(id));
    entries_.erase(it);
  }

 private:
  struct Entry {
    LoopClock* owner;
    TimerId id;
    std::function<void()> fn;
  };

  static gboolean fire(gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    // Taken out first: the callback may add timers of its own.
    auto node = entry->owner->entries_.extract(entry->id);
    // `node` keeps the callback alive while it runs. A callback that cancels its own id finds no
    // entry, so the source is removed once, by the return value.
    node.mapped()->fn();
    return G_SOURCE_REMOVE;
  }

  std::map<TimerId, std::unique_ptr<Entry>> entries_;
};

}  // namespace

Clock& loopClock() {
  static LoopClock clock;
  return clock;
}

}  // namespace varkesto::state
