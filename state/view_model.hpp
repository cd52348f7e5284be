#pragma once
// The JSON view-model the views draw from: every member at its current value, the members
// changed since the last patch, and one coalesced patch per main-loop iteration. A list member
// may change by single entries: the patch then carries those entries alone, so a change of one
// record costs the same at any length of the history.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "protocol/page_protocol.hpp"
#include "wallet/secret.hpp"

namespace varkesto::state {

/// The members of the page protocol (protocol/page_protocol.txt) at their start values, in model
/// order.
Json initialViewModel();

class ViewModel {
 public:
  ViewModel();
  ViewModel(const ViewModel&) = delete;
  ViewModel& operator=(const ViewModel&) = delete;
  ~ViewModel();

  /// The member's current value.
  const Json& get(Member member) const;
  /// Replaces the member's value; an equal value changes nothing and sends nothing. A replaced
  /// text is wiped first (the Shard C key passes through here).
  void set(Member member, Json value);
  /// The value of an enum-typed member (MemberEnum<M>); fails with std::bad_optional_access when
  /// its text is none of the enum's, which only a set() with a wrong text can cause.
  template <Member M>
  typename MemberEnum<M>::type enumValue() const {
    using E = typename MemberEnum<M>::type;
    return enumNamed<E>(get(M).template get_ref<const std::string&>()).value();
  }
  /// Replaces entry `index` of the list member with `entry`; the patch carries that entry alone
  /// (under "@entries"), unless the whole member is sent anyway. An equal entry sends nothing.
  void setEntry(Member member, std::size_t index, Json entry);
  /// Inserts `entry` before entry `index` of the list member (at its end when `index` is its
  /// size); sent like setEntry.
  void insertEntry(Member member, std::size_t index, Json entry);
  /// Sets an enum-typed member to the text of `value`.
  template <Member M>
  void setEnum(typename MemberEnum<M>::type value) {
    set(M, std::string(enumName(value)));
  }

  /// Marks every member changed, so the next patch is the whole view-model (the page's
  /// "snapshot" request).
  void resend();
  /// Every member as compact JSON.
  std::string snapshot() const;
  /// The changed members (in model order) as a JSON object, and forgets them; "{}" when none.
  /// Entry changes of a member not sent whole follow under "@entries": member name to a list of
  /// {"at": index, "set" or "insert": entry}, to apply in order.
  std::string takePatch();

  /// Receives each patch from an idle source, at most once per main-loop iteration and never
  /// from inside set(). Pending changes are sent at the next iteration.
  void setPatchSink(std::function<void(const std::string&)> sink);

 private:
  void schedule();
  static gboolean flush(gpointer self);
  Json& at(Member member);
  Json& raw(std::size_t member) const;
  void settle(std::size_t member) const;
  std::vector<Json>& backwards(Member member);
  void changeEntry(Member member, std::size_t index, const char* how, const Json& entry);

  // Mutable: reading a list member held back to front (backwards_) puts it in place first.
  mutable Json members_;
  // List members changed by entries, held last entry first while they are: a new first entry
  // (a new record) goes at the end, at a cost that does not grow with the list.
  mutable std::map<std::size_t, std::vector<Json>> backwards_;
  std::vector<bool> changed_;
  Json entries_ = Json::object();
  bool anyChanged_ = false;
  std::function<void(const std::string&)> sink_;
  guint idleSource_ = 0;
};

/// Overwrites the bytes of every text at the top level of `object` before it is dropped.
template <class J>
void wipeTexts(J& object) {
  for (auto& value : object) {
    if (!value.is_string()) continue;
    auto& text = value.template get_ref<std::string&>();
    wallet::secureWipe(text.data(), text.size());
  }
}

}  // namespace varkesto::state
