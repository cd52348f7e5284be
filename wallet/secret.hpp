#pragma once
// Secrets in memory: wiped when destroyed, never printed (no stream operator on purpose).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varkesto::wallet {

/// Overwrites the bytes in a way the compiler cannot drop.
void secureWipe(void* data, std::size_t size) noexcept;

/// Text that is a secret (a private key as typed or generated). Copies are secrets too.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  /// The text itself, for the few places that must hand it on (vault, reveal, tool output).
  std::string_view reveal() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  bool operator==(const SecretText& other) const noexcept { return text_ == other.text_; }

 private:
  void wipe() noexcept {
    secureWipe(text_.data(), text_.size());
    text_.clear();
  }
  std::string text_;
};

/// 32 secret bytes, wiped when destroyed.
class SecretBytes32 {
 public:
  SecretBytes32() = default;
  SecretBytes32(const SecretBytes32&) = default;
  SecretBytes32& operator=(const SecretBytes32&) = default;
  ~SecretBytes32() { secureWipe(bytes_.data(), bytes_.size()); }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return 32; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

}  // namespace varkesto::wallet
