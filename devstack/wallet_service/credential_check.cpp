/*
 * Hands out random single-use challenges and recovers the signer of a signed message. The two
 * halves share no state: issue and take work on the per-address book, while personalSigner looks
 * only at its arguments. A caller therefore has to take the challenge and also compare the
 * recovered address itself.
 */
#include "devstack/wallet_service/credential_check.hpp"

#include <algorithm>
#include <array>

#include "devstack/wallet_service/service_store.hpp"
#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/private_key.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::devstack {
namespace {

// secp256k1n / 2, big-endian.
constexpr std::array<std::uint8_t, 32> kHalfN = {
    0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4, 0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

}  // namespace

std::string CredentialChallenges::issue(std::string_view address, std::time_t now) {
  std::array<std::uint8_t, 32> raw{};
  wallet::randomBytes(raw.data(), raw.size());
  std::deque<Open>& open = open_[addressKey(address)];
  // Expired entries go first, so they don't push out a live one. The loop then leaves at most
  // three, and the new challenge makes four.
  std::erase_if(open, [now](const Open& o) { return o.expiresAt <= now; });
  while (open.size() >= kMaxOpenChallenges) open.pop_front();
  open.push_back({wallet::bytesToHex(raw), now + kChallengeSeconds});
  return open.back().text;
}

bool CredentialChallenges::take(std::string_view address, std::string_view challenge,
                                std::time_t now) {
  auto book = open_.find(addressKey(address));
  if (book == open_.end()) return false;
  std::deque<Open>& open = book->second;
  auto it = std::find_if(open.begin(), open.end(),
                         [&](const Open& o) { return o.text == addressKey(challenge); });
  // Read before the erase below, which invalidates the iterator. The expiry second itself is too
  // late: a challenge issued at 1000 expires at 1300, so it is accepted at 1299 and refused at
  // 1300.
  const bool found = it != open.end() && it->expiresAt > now;
  if (it != open.end()) open.erase(it);
  std::erase_if(open, [now](const Open& o) { return o.expiresAt <= now; });
  if (open.empty()) open_.erase(book);
  return found;
}

std::optional<std::string> personalSigner(std::string_view message, std::string_view signature) {
  // 132 characters are 0x and 130 digits, hence 65 bytes, which is what the copy into rsv relies
  // on.
  if (signature.size() != 132 || !wallet::isHex(signature)) return std::nullopt;
  wallet::Bytes bytes = wallet::hexToBytes(signature);
  std::array<std::uint8_t, 65> rsv{};
  std::copy(bytes.begin(), bytes.end(), rsv.begin());
  // Bytes 32 to 63 are s. Both sides are 32 big-endian bytes, so byte order is numeric order; s
  // equal to kHalfN still passes.
  if ((rsv[64] != 27 && rsv[64] != 28) ||
      std::lexicographical_compare(kHalfN.begin(), kHalfN.end(), rsv.begin() + 32,
                                   rsv.begin() + 64))
    return std::nullopt;
  try {
    auto digest = wallet::hashPersonalMessage(
        std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    auto key = wallet::recoverPublicKey(digest, rsv);
    // An Ethereum address is the last 20 bytes of the Keccak-256 of the public key without its
    // leading format byte, hence the skips of 1 and 12.
    auto hash = wallet::keccak256(std::span<const std::uint8_t>(key).subspan(1));
    return wallet::bytesToHex(std::span<const std::uint8_t>(hash).subspan(12));
  } catch (const wallet::WalletError&) {
    return std::nullopt;
  }
}

}  // namespace varkesto::devstack
