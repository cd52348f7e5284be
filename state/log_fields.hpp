#pragma once
// Reading the fields of a node's log entry: shared by every check of logs against their filter.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/rpc_transport.hpp"
#include "wallet/hex.hpp"
#include "wallet/uint256.hpp"
#include "wallet/units.hpp"

namespace varkesto::state::log_fields {

using chain::Json;

/// True for "0x" and exactly `digits` hex digits.
inline bool isHexOf(const Json& value, std::size_t digits) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == digits + 2 && wallet::isHex(text);
}

/// True for a text equal to `expected` (lower case) in any case.
inline bool sameHex(const Json& value, std::string_view expected) {
  return value.is_string() && wallet::lowerCase(value.get_ref<const std::string&>()) == expected;
}

/// A block number quantity that fits 64 bits; nullopt for anything else.
inline std::optional<std::uint64_t> blockQuantity(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  try {
    auto q = wallet::parseQuantity(value.get_ref<const std::string&>());
    if (q > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return q.convert_to<std::uint64_t>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// The topic of an address: 12 zero bytes, then its 20 (an address is checked where it is made).
inline std::string addressWord(std::string_view address) {
  if (address.starts_with("0x") || address.starts_with("0X")) address.remove_prefix(2);
  return "0x" + std::string(24, '0') + wallet::lowerCase(address);
}

/// The member `name` of `object`, or null.
inline const Json* member(const Json& object, const char* name) {
  auto at = object.find(name);
  return at == object.end() ? nullptr : &*at;
}

/// The entries of `result` (a JSON array; else none) that `check(log, &why)` accepts, in order;
/// when any is refused, one line on stderr counts them and gives the first refusal's reason (the
/// node's own text stays out: it may be anything, of any length).
template <class Entry, class Check>
std::vector<Entry> checkedEntries(const Json& result, Check check) {
  std::vector<Entry> entries;
  if (!result.is_array()) return entries;
  std::size_t ignored = 0;
  std::string first;
  for (const auto& log : result) {
    std::string why;
    if (auto checked = check(log, &why))
      entries.push_back(std::move(*checked));
    else if (ignored++ == 0)
      first = why;
  }
  if (ignored > 0)
    std::fprintf(stderr,
                 "Ignored %zu of %zu logs that do not match the filter asked (the first: %s)\n",
                 ignored, result.size(), first.c_str());
  return entries;
}

}  // namespace varkesto::state::log_fields
