#pragma once
// The api key again after it was lost: the service's challenge, signed by the account's current
// Shard A, exchanged for the wallet's credential (or a new one that revokes the old).
#include <string>

#include "platform/task.hpp"
#include "wallet/secret.hpp"
#include "wallet/shard_key.hpp"

namespace varkesto::wallet::service {

/// Asks the service at `baseUrl` (no trailing "/") for a challenge for `walletAddress`, signs
/// credentialMessage of it with `shardA` (personal_sign) and gives the api key the service then
/// answers; with `rotate`, a new key that replaces the old one. `shardA` is copied: the task may
/// outlive the caller's key. Fails with WalletError "Challenge request failed ({status}): {body}"
/// or "Credential request failed ({status}): {body}" for a refusal, with "Challenge request
/// answer could not be read: {reason}" or "Credential request answer could not be read:
/// {reason}" for a 2xx answer that is not the expected JSON (with `rotate`, the old key may be
/// revoked by then: ask again), and with HttpError "Failed to fetch: ..." when no answer came.
platform::Task<SecretText> reissueApiKey(std::string baseUrl, std::string walletAddress,
                                         const ShardKey& shardA, bool rotate);

}  // namespace varkesto::wallet::service
