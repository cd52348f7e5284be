/*
 * Holds the view's members in one JSON object and turns changes to them into patch texts for a
 * sink. A change marks its member in changed_ or queues an entry change in entries_, then arms one
 * GLib idle source, whose callback takes the patch, hands it on and wipes it. A list changed by
 * entries lives reversed in backwards_ while its place in members_ stays empty, so a member must
 * be settled before it is read there.
 */
#include "state/view_model.hpp"

#include <cstddef>
#include <iterator>
#include <stdexcept>

namespace varkesto::state {

Json initialViewModel() {
  Json members = Json::object();
  // raw() finds a member by its position, so the order of kMembers has to match the numbering of
  // Member.
  for (const MemberEntry& member : kMembers) members[member.name] = Json::parse(member.start);
  return members;
}

ViewModel::ViewModel() : members_(initialViewModel()), changed_(kMemberCount) {}

ViewModel::~ViewModel() {
  // The source holds a bare pointer to this object and must not fire once it is gone.
  if (idleSource_) g_source_remove(idleSource_);
  wipeTexts(members_);
}

// The members stay in model order, so a member's number is its place.
Json& ViewModel::raw(std::size_t member) const {
  auto& object = members_.get_ref<Json::object_t&>();
  return (object.begin() + static_cast<std::ptrdiff_t>(member))->second;
}

void ViewModel::settle(std::size_t member) const {
  auto held = backwards_.find(member);
  if (held == backwards_.end()) return;
  Json list = Json::array();
  list.get_ref<Json::array_t&>().assign(std::make_move_iterator(held->second.rbegin()),
                                        std::make_move_iterator(held->second.rend()));
  raw(member) = std::move(list);
  backwards_.erase(held);
}

std::vector<Json>& ViewModel::backwards(Member member) {
  const auto i = static_cast<std::size_t>(member);
  auto held = backwards_.find(i);
  if (held != backwards_.end()) return held->second;
  if (!raw(i).is_array()) throw std::out_of_range("the member is no list");
  auto& list = raw(i).get_ref<Json::array_t&>();
  std::vector<Json> reversed(std::make_move_iterator(list.rbegin()),
                             std::make_move_iterator(list.rend()));
  list.clear();
  return backwards_.emplace(i, std::move(reversed)).first->second;
}

Json& ViewModel::at(Member member) {
  settle(static_cast<std::size_t>(member));
  return raw(static_cast<std::size_t>(member));
}

const Json& ViewModel::get(Member member) const {
  settle(static_cast<std::size_t>(member));
  return raw(static_cast<std::size_t>(member));
}

void ViewModel::set(Member member, Json value) {
  Json& current = at(member);
  if (current == value) return;
  if (current.is_string()) {
    auto& text = current.get_ref<std::string&>();
    wallet::secureWipe(text.data(), text.size());
  }
  current = std::move(value);
  changed_[static_cast<std::size_t>(member)] = true;
  // The whole value goes out now; a queued insert applied on top of it would add its entry twice.
  entries_.erase(std::string(entryOf(member).name));
  anyChanged_ = true;
  schedule();
}

void ViewModel::setEntry(Member member, std::size_t index, Json entry) {
  auto& list = backwards(member);
  if (index >= list.size()) throw std::out_of_range("no entry at the index");
  // Held reversed: of three entries, index 0 is slot 2.
  Json& slot = list[list.size() - 1 - index];
  if (slot == entry) return;
  slot = std::move(entry);
  changeEntry(member, index, "set", slot);
}

void ViewModel::insertEntry(Member member, std::size_t index, Json entry) {
  auto& list = backwards(member);
  if (index > list.size()) throw std::out_of_range("entry index past the list's end");
  // Index 0 lands at the back and moves nothing. With a, b, c held as [c, b, a], index 1 gives [c,
  // b, x, a], read as a, x, b, c.
  auto placed = list.insert(list.end() - static_cast<std::ptrdiff_t>(index), std::move(entry));
  changeEntry(member, index, "insert", *placed);
}

// A member sent whole already holds the change.
void ViewModel::changeEntry(Member member, std::size_t index, const char* how, const Json& entry) {
  anyChanged_ = true;
  schedule();
  if (changed_[static_cast<std::size_t>(member)]) return;
  // Order matters: each index counts in the list as the earlier changes left it.
  entries_[std::string(entryOf(member).name)].push_back({{"at", index}, {how, entry}});
}

void ViewModel::resend() {
  changed_.assign(changed_.size(), true);
  entries_ = Json::object();
  anyChanged_ = true;
  schedule();
}

// A text that is not UTF-8 is sent with U+FFFD in its place rather than failing the patch.
std::string ViewModel::snapshot() const {
  while (!backwards_.empty()) settle(backwards_.begin()->first);
  return members_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ViewModel::takePatch() {
  Json patch = Json::object();
  std::size_t i = 0;
  for (auto it = members_.begin(); it != members_.end(); ++it, ++i) {
    if (!changed_[i]) continue;
    // A list still held reversed would go out empty; one changed by entries alone is skipped above
    // and stays reversed.
    settle(i);
    patch[it.key()] = *it;
    changed_[i] = false;
  }
  if (!entries_.empty()) patch["@entries"] = std::move(entries_);
  entries_ = Json::object();
  anyChanged_ = false;
  std::string text = patch.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Wipes the patch's copies; the returned text still carries them until flush() wipes it after
  // the sink.
  wipeTexts(patch);
  return text;
}

void ViewModel::setPatchSink(std::function<void(const std::string&)> sink) {
  sink_ = std::move(sink);
  schedule();
}

void ViewModel::schedule() {
  if (!sink_ || !anyChanged_ || idleSource_) return;
  idleSource_ = g_idle_add(&ViewModel::flush, this);
}

gboolean ViewModel::flush(gpointer self) {
  auto* model = static_cast<ViewModel*>(self);
  // Cleared before the sink runs, so that a change made inside it can arm the next source.
  model->idleSource_ = 0;
  if (!model->anyChanged_ || !model->sink_) return G_SOURCE_REMOVE;
  std::string patch = model->takePatch();
  model->sink_(patch);
  wallet::secureWipe(patch.data(), patch.size());
  return G_SOURCE_REMOVE;
}

}  // namespace varkesto::state
