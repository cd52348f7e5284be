#pragma once
// The nonces of user operations that a bundler has accepted and the chain has not yet included.
// A bundler refuses a second operation with the nonce of one in its mempool ("AA25 invalid
// account nonce"), and the EntryPoint's nonce moves only on inclusion, so the next operation of
// a wallet takes the nonce after its pending ones. Kept in the local store, so a restart keeps
// them.
//
// Store key "varkesto_pending_nonces": one JSON object, by lower-case wallet address, of arrays
// of {"nonce": decimal text, "userOpHash": "0x...", "acceptedAt": ms since the epoch}.
//
// Callers: take nextUserOpNonce(chain nonce) for an operation, and rememberPendingNonce once the
// bundler has accepted it (its answer says so). Nothing here asks the network.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/local_store.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::state {

inline constexpr std::string_view kPendingNoncesKey = "varkesto_pending_nonces";

/// How long an accepted operation that the chain has not included still holds its nonce. A
/// bundler includes a priced operation within blocks, or drops it (its fee overtaken, its
/// validation failing later); after ten minutes the operation is taken as dropped so that its
/// nonce never blocks the wallet for good. Should the bundler still hold it, it refuses the new
/// operation with that nonce, which loses nothing and says why.
inline constexpr std::int64_t kPendingNonceLifetimeMs = 10 * 60 * 1000;

struct PendingNonce {
  wallet::Uint256 nonce{0};
  std::string userOpHash{};
  std::int64_t acceptedAt{0};  ///< ms since the epoch
};

/// The stored entries of `wallet` (any case), in the order stored; empty when there are none or
/// the store cannot be read or holds something else.
std::vector<PendingNonce> readPendingNonces(LocalStore& store, std::string_view wallet);

/// The nonce for the wallet's next operation: max(chainNonce, highest pending nonce + 1), where
/// pending are the entries the chain has not passed (nonce >= chainNonce) and not older than
/// kPendingNonceLifetimeMs at `now`. The others are forgotten (a failed write is ignored: they
/// are forgotten again next time).
wallet::Uint256 nextUserOpNonce(LocalStore& store, std::string_view wallet,
                                const wallet::Uint256& chainNonce, std::int64_t now);

/// Records an operation the bundler accepted (an entry with the same nonce is replaced). Fails
/// with StateError "Failed to write local store: ..." (or to read it).
void rememberPendingNonce(LocalStore& store, std::string_view wallet, const PendingNonce& entry);

}  // namespace varkesto::state
