#pragma once
// RFC 6238 time-based one-time codes (HMAC-SHA-1, 6 digits, 30 s steps) through liboath.
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varkesto::devstack {

/// A TOTP secret that liboath cannot use.
class TotpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A new 160-bit secret from getrandom(2), as unpadded RFC 4648 base32 (32 characters).
std::string generateTotpSecret();

/// The otpauth URI an authenticator app scans: otpauth://totp/VARKESTO:{account}?secret=...
std::string totpUri(std::string_view secretBase32, std::string_view account);

/// The 6-digit code of `secretBase32` at `now`; fails with TotpError "Invalid TOTP secret" when
/// the text is not base32.
std::string totpCode(std::string_view secretBase32, std::time_t now);

/// The RFC 6238 time step (unix time / 30) that `code` belongs to, when it is six digits and
/// matches the step of `now` or one step either side; nullopt otherwise. Never throws: a
/// malformed secret or code is simply no match.
std::optional<std::int64_t> totpStep(std::string_view secretBase32, std::string_view code,
                                     std::time_t now);

}  // namespace varkesto::devstack
