#pragma once
// One notification of the toast stack.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace varkesto::state {

/// A notification; lives until its 4,000 ms timer fires or the user dismisses it.
struct Toast {
  std::string id;    ///< "toast-{ms}-{4 base-36 characters}"
  std::string type;  ///< "success", "error" or "info"
  std::string title;
  std::string message;  ///< empty: no second line
};

/// A fresh id for a toast made at `nowMs`: "toast-", the time, "-" and four random characters
/// from 0-9 and a-z.
std::string makeToastId(std::int64_t nowMs);

/// {"id","type","title","message"}.
nlohmann::ordered_json toJson(const Toast& toast);

}  // namespace varkesto::state
