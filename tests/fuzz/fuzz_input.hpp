#pragma once
// What the fuzz targets share: the libFuzzer entry point and a reader that takes choices and
// texts from the input bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace varkesto::fuzz {

/// Takes bytes off the front of the input; past its end every read gives zero or "".
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  /// One byte.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  /// The text up to the next "\n" (taken), or the rest.
  std::string_view line() {
    auto end = rest_.find('\n');
    auto text = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return text;
  }
  std::string_view rest() {
    auto text = rest_;
    rest_ = {};
    return text;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

/// A property the target checks failed: stops the run the way a sanitizer finding does.
[[noreturn]] inline void broken(const char*) {
  std::abort();
}

}  // namespace varkesto::fuzz
