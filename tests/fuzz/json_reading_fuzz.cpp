// The bounded JSON reading: only JsonError escapes, and what it accepts is a value within the
// limits that writes and reads back the same.
#include "platform/json_reading.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

std::size_t depthOf(const varkesto::platform::Json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& child : value) deepest = std::max(deepest, depthOf(child));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::JsonLimits limits{.maxBytes = 1 << 20, .maxDepth = 8, .maxMembers = 16};
  try {
    auto value = platform::readJson(text, limits);
    if (text.find('\0') != std::string_view::npos) fuzz::broken("a NUL byte read as an end");
    if (depthOf(value) > limits.maxDepth) fuzz::broken("deeper than the limit");
    auto again = platform::readJson(value.dump(), {});
    if (again != value) fuzz::broken("does not read back");
  } catch (const platform::JsonError& e) {
    if (std::string_view(e.what()).size() > 200) fuzz::broken("long refusal text");
  }
  return 0;
}
