#pragma once
// The third step of a signed operation, the one before the irreversible one: what is about to
// leave is kept first (its record, the nonce it holds), so a lost answer never loses it. Every
// route calls its Keep just before the operation or transaction leaves, with what the chain
// will know it by.
#include <functional>
#include <string>

#include "state/local_store.hpp"
#include "state/transaction_record.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::state {

/// Runs once per route, just before the irreversible step; must not fail (a failed write is
/// reported and kept in memory by the caller).
using Keep = std::function<void(const Tracking& leaving)>;

/// Holds `nonce` of `sender`'s user operation `hash` from `now` (state/pending_nonces.hpp): a
/// lost answer may hide an acceptance, and a second operation with that nonce could then execute
/// twice (or be refused by the bundler). A failed write is reported on stderr only.
void holdNonce(LocalStore& store, const std::string& sender, const wallet::Uint256& nonce,
               const std::string& hash, std::int64_t now);

/// Gives a held nonce back (the operation did not go out); a failed write on stderr only.
void releaseNonce(LocalStore& store, const std::string& sender, const wallet::Uint256& nonce);

}  // namespace varkesto::state
