#include "state/timers.hpp"

namespace varkesto::state {

Timers::~Timers() {
  clear();
}

void Timers::clear() {
  for (auto& [id, entry] : entries_) g_source_remove(id);
  entries_.clear();
}

guint Timers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return add(delay, false, std::move(fn));
}

guint Timers::every(std::chrono::milliseconds period, std::function<void()> fn) {
  return add(period, true, std::move(fn));
}

guint Timers::add(std::chrono::milliseconds delay, bool repeat, std::function<void()> fn) {
  auto entry = std::make_unique<Entry>(Entry{this, 0, repeat, std::move(fn)});
  entry->id = g_timeout_add(static_cast<guint>(delay.count()), &Timers::fire, entry.get());
  guint id = entry->id;
  entries_.emplace(id, std::move(entry));
  return id;
}

void Timers::cancel(guint id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  g_source_remove(id);
  entries_.erase(it);
}

gboolean Timers::fire(gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  Timers* owner = entry->owner;
  guint id = entry->id;
  if (entry->repeat) {
    // A copy: the callback may cancel its own timer.
    auto fn = entry->fn;
    fn();
    return owner->entries_.count(id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  auto node = owner->entries_.extract(id);
  node.mapped()->fn();
  return G_SOURCE_REMOVE;
}

}  // namespace varkesto::state
