/*
 * Wraps each shard as a function from a hash to a signing task, then runs two such functions side
 * by side and joins their signatures in the pair's order.
 */
#include "state/operation_sign.hpp"

namespace varkesto::state {
namespace {

// Coroutines take their arguments by value: a signer's captures may go before its task ends.
platform::Task<std::string> signHere(wallet::ShardKey key, std::string hash) {
  co_return key.signHash(hash);
}

platform::Task<std::string> joined(SignerPair pair, std::string hash) {
  // The results keep the order of the arguments, whichever signer finishes first, so the joined
  // signature follows the pair.
  auto both = co_await platform::whenBoth(pair.first(hash), pair.second(hash));
  co_return wallet::ThresholdWallet::combineSignatures(both.first, both.second);
}

}  // namespace

ShardSigner localSigner(wallet::ShardKey key) {
  // Each call copies the captured key into its own task, so the signer can be called again.
  return [key = std::move(key)](std::string hash) { return signHere(key, std::move(hash)); };
}

SignerPair deviceAndService(const wallet::ThresholdWallet& wallet) {
  // Both signers hold copies, so the pair does not depend on the wallet object staying alive.
  return {localSigner(wallet.shardA()),
          [cosigner = wallet.shardB(), apiKey = wallet.apiKey()](std::string hash) {
            return cosigner.signHash(std::move(hash), apiKey);
          }};
}

SignerPair recoveryAndService(wallet::ShardKey shardC, std::string walletAddress,
                              std::string totpCode, std::string apiUrl) {
  // The TOTP code is fixed when the pair is made; calling the second signer again sends the same
  // code.
  return {localSigner(std::move(shardC)),
          [walletAddress = std::move(walletAddress), totpCode = std::move(totpCode),
           apiUrl = std::move(apiUrl)](std::string hash) {
            return wallet::ThresholdWallet::cosignRecovery(walletAddress, totpCode, std::move(hash),
                                                           apiUrl);
          }};
}

platform::Task<std::string> signOperation(SignerPair pair, std::string hash) {
  return joined(std::move(pair), std::move(hash));
}

}  // namespace varkesto::state
