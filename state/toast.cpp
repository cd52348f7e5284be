/*
 * Makes toast ids and their JSON; the random suffix tells apart toasts made in the same
 * millisecond.
 */
#include "state/toast.hpp"

#include <glib.h>

namespace varkesto::state {

std::string makeToastId(std::int64_t nowMs) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id = "toast-" + std::to_string(nowMs) + "-";
  // The upper bound is exclusive, so the index runs from 0 to 35.
  for (int i = 0; i < 4; ++i) id += kAlphabet[g_random_int_range(0, 36)];
  return id;
}

nlohmann::ordered_json toJson(const Toast& toast) {
  return {
      {"id", toast.id}, {"type", toast.type}, {"title", toast.title}, {"message", toast.message}};
}

}  // namespace varkesto::state
