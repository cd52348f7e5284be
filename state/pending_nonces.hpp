#pragma once
// The nonces of user operations that a bundler has accepted and the chain has not yet included.
// A bundler refuses a second operation with the nonce of one in its mempool ("AA25 invalid
// account nonce"), and the EntryPoint's nonce moves only on inclusion, so the next operation of
// a wallet takes the nonce after its pending ones. Kept in the local store, so a restart keeps
// them.
//
// An ERC-4337 nonce is a 192-bit key (its upper bits) and a 64-bit sequence; the EntryPoint
// keeps one sequence per key. Everything here is per key: the chain nonce given is that of one
// key, and only the entries of that key count against it.
//
// Store key "varkesto_pending_nonces": one JSON object, by lower-case wallet address, of arrays
// of {"nonce": decimal text (the whole 256-bit nonce), "userOpHash": "0x...", "acceptedAt": ms
// since the epoch}.
//
// Callers: take nextUserOpNonce(chain nonce of a key) for an operation, rememberPendingNonce
// before it is submitted (a lost answer may hide an acceptance), and forgetPendingNonce once the
// chain has used the nonce. A held nonce has no lifetime: only the chain passing it ends the
// hold, since a bundler may include an operation after any wait. Nothing here asks the network.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/local_store.hpp"
#include "state/nonce_choice.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::state {

inline constexpr std::string_view kPendingNoncesKey = "varkesto_pending_nonces";

struct PendingNonce {
  wallet::Uint256 nonce{0};
  std::string userOpHash{};
  std::int64_t acceptedAt{0};  ///< ms since the epoch
};

/// The stored entries of `wallet` (any case), in the order stored; empty when there are none or
/// the store cannot be read or holds something else.
std::vector<PendingNonce> readPendingNonces(LocalStore& store, std::string_view wallet);

/// The nonce for the wallet's next operation on chainNonce's key: nextOnKey of the entries kept,
/// chainNonce itself when that key's sequence is used up. Forgets the entries of that key that the
/// chain has passed (nonce < chainNonce; a failed write is ignored: they are forgotten again next
/// time). An unreadable store gives chainNonce.
wallet::Uint256 nextUserOpNonce(LocalStore& store, std::string_view wallet,
                                const wallet::Uint256& chainNonce);

/// How many operations of `wallet` hold a nonce (readPendingNonces' count). Never throws.
std::size_t pendingCount(LocalStore& store, std::string_view wallet);

/// Records an operation that is, or may be, at a bundler (an entry with the same nonce is
/// replaced). Fails with StateError "Failed to write local store: ..." (or to read it).
void rememberPendingNonce(LocalStore& store, std::string_view wallet, const PendingNonce& entry);

/// Drops the entry with `nonce` (none: nothing changes). Fails like rememberPendingNonce.
void forgetPendingNonce(LocalStore& store, std::string_view wallet, const wallet::Uint256& nonce);

}  // namespace varkesto::state
