#include "state/timers.hpp"

namespace varkesto::state {

void Timers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto entry = std::make_unique<Entry>(Entry{this, 0, std::move(fn)});
  entry->id = g_timeout_add(static_cast<guint>(delay.count()), &Timers::fire, entry.get());
  guint id = entry->id;
  entries_.emplace(id, std::move(entry));
}

void Timers::clear() {
  for (auto& [id, entry] : entries_) g_source_remove(id);
  entries_.clear();
}

gboolean Timers::fire(gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  // Taken out first: the callback may add timers of its own.
  auto node = entry->owner->entries_.extract(entry->id);
  node.mapped()->fn();
  return G_SOURCE_REMOVE;
}

}  // namespace varkesto::state
