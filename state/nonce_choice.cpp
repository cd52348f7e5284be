/*
 * Splits nonces into key and sequence, and picks the first chain nonce that no held nonce blocks.
 */
#include "state/nonce_choice.hpp"

namespace varkesto::state {
namespace {

const wallet::Uint256 kSequenceMask = (wallet::Uint256(1) << 64) - 1;

}  // namespace

wallet::Uint256 nonceKey(const wallet::Uint256& nonce) {
  return nonce >> 64;
}

wallet::Uint256 nonceSequence(const wallet::Uint256& nonce) {
  return nonce & kSequenceMask;
}

std::optional<wallet::Uint256> nextOnKey(const wallet::Uint256& chainNonce,
                                         std::span<const wallet::Uint256> held) {
  const wallet::Uint256 key = nonceKey(chainNonce);
  wallet::Uint256 next = chainNonce;
  for (const auto& nonce : held) {
    // The held nonces may come in any order: from chain nonce 5, held 7 then 5 moves next to 8 and
    // skips 5. The unused 6 stays a gap.
    if (nonceKey(nonce) != key || nonce < next) continue;
    // The sequence after a full one would be the next key's first: not this key's.
    if (nonceSequence(nonce) == kSequenceMask) return std::nullopt;
    next = nonce + 1;
  }
  return next;
}

wallet::Uint256 chooseNonce(std::span<const wallet::Uint256> chainNonces,
                            std::span<const wallet::Uint256> held) {
  if (chainNonces.empty()) return 0;
  // A used-up key gives nullopt, which equals no chain nonce, so it is passed over like a busy
  // one.
  for (const auto& chainNonce : chainNonces)
    if (nextOnKey(chainNonce, held) == chainNonce) return chainNonce;
  return nextOnKey(chainNonces.front(), held).value_or(chainNonces.front());
}

}  // namespace varkesto::state
