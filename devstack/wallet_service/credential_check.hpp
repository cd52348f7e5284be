#pragma once
// What a credential request must show: an open challenge of the service, answered by a
// personal_sign (EIP-191) signature whose signer the service then compares with the chain.
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varkesto::devstack {

/// How long a challenge can be answered.
inline constexpr std::time_t kChallengeSeconds = 300;
/// Open challenges per wallet: anyone may ask for one, so the book of each wallet is bounded;
/// a new one closes the oldest rather than being refused, so a flood cannot lock the owner out.
inline constexpr std::size_t kMaxOpenChallenges = 4;

/// The open challenges of every wallet, in memory: a restart closes them all.
class CredentialChallenges {
 public:
  /// A new challenge for `address` ("0x" and 64 lower-case hex digits from getrandom(2)), open
  /// until `now` + kChallengeSeconds. With kMaxOpenChallenges open already, the oldest closes.
  std::string issue(std::string_view address, std::time_t now);
  /// True when `challenge` is open for `address` at `now`; it is closed by this call either way
  /// (single use).
  bool take(std::string_view address, std::string_view challenge, std::time_t now);

 private:
  struct Open {
    std::string text;
    std::time_t expiresAt;
  };
  std::map<std::string, std::deque<Open>> open_;  ///< by lower-case address, oldest first
};

/// The lower-case address whose key made `signature` ("0x" and 130 hex digits, r || s || v) of
/// `message` under personal_sign; nullopt for any other text, a v other than 27 or 28, a high
/// s (the malleable twin the account refuses too) or a signature that recovers no key.
std::optional<std::string> personalSigner(std::string_view message, std::string_view signature);

}  // namespace varkesto::devstack
