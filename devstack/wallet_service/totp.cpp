/*
 * Creates TOTP secrets and makes and checks their codes, with liboath doing the base32 and HMAC
 * work. Secrets travel as base32 text and are decoded at each use. totpStep returns the matching
 * step instead of a yes or no, so a caller can refuse a step that was used before. kStepSeconds
 * and kDigits must agree with the period and digits spelled out in totpUri, or an authenticator
 * app would show codes that do not match.
 */
#include "devstack/wallet_service/totp.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include <liboath/oath.h>

namespace varkesto::devstack {
namespace {

constexpr unsigned kStepSeconds = 30;
constexpr unsigned kDigits = 6;

struct OathLibrary {
  OathLibrary() { oath_init(); }
  ~OathLibrary() { oath_done(); }
};

void ensureOath() {
  // A local static is initialised once, on the first call, and oath_done runs at program exit.
  static OathLibrary library;
}

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

/// The raw secret bytes, or an empty string when the text is not base32.
std::string decode(std::string_view secretBase32) {
  ensureOath();
  char* out = nullptr;
  size_t length = 0;
  int rc = oath_base32_decode(secretBase32.data(), secretBase32.size(), &out, &length);
  // Takes ownership before rc is looked at, so both return paths free the buffer.
  std::unique_ptr<char, FreeDeleter> owned(out);
  if (rc != OATH_OK || length == 0) return {};
  return std::string(out, length);
}

}  // namespace

std::string generateTotpSecret() {
  ensureOath();
  std::array<char, 20> raw{};
  if (getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    throw TotpError("getrandom failed");
  }
  char* out = nullptr;
  size_t length = 0;
  int rc = oath_base32_encode(raw.data(), raw.size(), &out, &length);
  std::unique_ptr<char, FreeDeleter> owned(out);
  if (rc != OATH_OK) throw TotpError(oath_strerror(rc));
  std::string text(out, length);
  // 20 bytes are 160 bits, exactly 32 base32 characters, so no padding arises at this size; a
  // length not divisible by 5 would bring "=" signs.
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

std::string totpUri(std::string_view secretBase32, std::string_view account) {
  return "otpauth://totp/VARKESTO:" + std::string(account) +
         "?secret=" + std::string(secretBase32) +
         "&issuer=VARKESTO&algorithm=SHA1&digits=6&period=30";
}

std::string totpCode(std::string_view secretBase32, std::time_t now) {
  std::string secret = decode(secretBase32);
  if (secret.empty()) throw TotpError("Invalid TOTP secret");
  // One byte more than the digits, for the terminating NUL that liboath writes.
  std::array<char, kDigits + 1> code{};
  int rc =
      oath_totp_generate(secret.data(), secret.size(), now, kStepSeconds, 0, kDigits, code.data());
  if (rc != OATH_OK) throw TotpError(oath_strerror(rc));
  return std::string(code.data(), kDigits);
}

std::optional<std::int64_t> totpStep(std::string_view secretBase32, std::string_view code,
                                     std::time_t now) {
  if (code.size() != kDigits ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string secret = decode(secretBase32);
  if (secret.empty()) return std::nullopt;
  std::string otp(code);
  int position = 0;
  // window 1: the previous, current and next step, for clocks a little apart.
  if (oath_totp_validate2(secret.data(), secret.size(), now, kStepSeconds, 0, 1, &position,
                          otp.c_str()) < 0) {
    return std::nullopt;
  }
  // `position` is signed and relative to the current step. At now = 95 the step is 3; a code of
  // the previous step gives -1 and so returns 2.
  return static_cast<std::int64_t>(now / kStepSeconds) + position;
}

}  // namespace varkesto::devstack
