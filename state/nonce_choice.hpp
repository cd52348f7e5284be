#pragma once
// Which nonce the account's next user operation takes. An ERC-4337 nonce is a 192-bit key (its
// upper bits) and a 64-bit sequence; the EntryPoint keeps one sequence per key, and a bundler
// refuses the next sequence of a key while the one before is still in its mempool. So an
// operation sent while others are pending takes the first key with nothing pending. Pure: the
// caller reads the chain and the held nonces (state/pending_nonces.hpp).
#include <optional>
#include <span>

#include "wallet/uint256.hpp"

namespace varkesto::state {

/// The key of a nonce (its upper 192 bits).
wallet::Uint256 nonceKey(const wallet::Uint256& nonce);
/// The sequence of a nonce (its lower 64 bits).
wallet::Uint256 nonceSequence(const wallet::Uint256& nonce);

/// The nonce after the held ones of chainNonce's key: max(chainNonce, highest held nonce of that
/// key + 1); nullopt when that would leave the key (its sequence is used up). Held nonces of other
/// keys do not count. Never throws.
std::optional<wallet::Uint256> nextOnKey(const wallet::Uint256& chainNonce,
                                         std::span<const wallet::Uint256> held);

/// The nonce for the next operation. `chainNonces`: the EntryPoint's nonce of each key read, in
/// the order tried, key 0 first; `held`: the nonces still held for pending operations. Gives the
/// chain nonce of the first key with nothing held at or after it; when every key read is busy,
/// key 0's next (nextOnKey); when that is used up too, key 0's chain nonce (the bundler then
/// refuses it, which loses nothing and says why); 0 when nothing was read. Never throws.
wallet::Uint256 chooseNonce(std::span<const wallet::Uint256> chainNonces,
                            std::span<const wallet::Uint256> held);

}  // namespace varkesto::state
