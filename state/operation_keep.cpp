/*
 * Puts a nonce into the pending store and takes it out again, turning a store failure into a line
 * on stderr so that the caller carries on.
 */
#include "state/operation_keep.hpp"

#include <cstdio>

#include "state/pending_nonces.hpp"

namespace varkesto::state {

void holdNonce(LocalStore& store, const std::string& sender, const wallet::Uint256& nonce,
               const std::string& hash, std::int64_t now) {
  // Only std::exception stops here; anything else thrown would still reach the caller.
  try {
    rememberPendingNonce(store, sender, {.nonce = nonce, .userOpHash = hash, .acceptedAt = now});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to keep the pending nonce: %s\n", e.what());
  }
}

void releaseNonce(LocalStore& store, const std::string& sender, const wallet::Uint256& nonce) {
  try {
    forgetPendingNonce(store, sender, nonce);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to keep the pending nonce: %s\n", e.what());
  }
}

}  // namespace varkesto::state
