#pragma once
// The second step of a signed operation: two of the account's three shards sign its hash. The
// pair names who: Shard A and Shard B for a transfer, Shard C and Shard B for a recovery; Shard A
// and Shard C (no service) is a pair of the same shape.
#include <functional>
#include <string>

#include "platform/task.hpp"
#include "wallet/shard_key.hpp"
#include "wallet/threshold_wallet.hpp"

namespace varkesto::state {

/// One shard's 65-byte signature of an operation hash, made here or asked of the service.
using ShardSigner = std::function<platform::Task<std::string>(std::string hash)>;

/// Two signers; the account reads the signatures in this order.
struct SignerPair {
  ShardSigner first;
  ShardSigner second;
};

/// A key held here (Shard A, or Shard C while a recovery runs) as a signer.
ShardSigner localSigner(wallet::ShardKey key);
/// Shard A here and Shard B at the wallet service (its api key): a transfer's pair.
SignerPair deviceAndService(const wallet::ThresholdWallet& wallet);
/// Shard C here and Shard B at the wallet service against the TOTP code (row 5 at `apiUrl`): a
/// recovery's pair.
SignerPair recoveryAndService(wallet::ShardKey shardC, std::string walletAddress,
                              std::string totpCode, std::string apiUrl);

/// Both signatures of `hash`, asked at once and joined first then second
/// (ThresholdWallet::combineSignatures). Fails with the first failure to arrive (the service's
/// "Co-signer failed ..." or "Recovery co-signing failed ...") or combineSignatures' text.
platform::Task<std::string> signOperation(SignerPair pair, std::string hash);

}  // namespace varkesto::state
