/*
 * Builds an unsigned user operation in steps that each feed the next: nonce, fees, call gas
 * estimate, filled operation, then its hash. Failed chain reads are printed and replaced by a
 * fallback, while errors from filling or hashing the operation reach the caller. Choosing the
 * nonce also prunes the pending-nonce store, the one state these functions touch, so the held
 * nonces are read once before the chain is asked and again afterwards.
 */
#include "state/operation_prepare.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "state/nonce_choice.hpp"
#include "state/pending_nonces.hpp"
#include "state/policy.hpp"
#include "wallet/hex.hpp"
#include "wallet/pre_verification_gas.hpp"

namespace varkesto::state {

platform::Task<wallet::UserOpFees> operationFees(chain::ChainReader& reader) {
  try {
    // The await sits inside the try, so a failed read and a failure in userOpFees both end in the
    // defaults below.
    co_return wallet::userOpFees(co_await reader.getNetworkFees());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to read the network fees, using the defaults: %s\n", e.what());
  }
  co_return wallet::defaultUserOpFees();
}

platform::Task<wallet::Uint256> nextOperationNonce(const OperationContext& context,
                                                   std::string sender, std::string entryPoint) {
  // A snapshot of the keys with held entries, taken before the loop prunes the store; it decides
  // which keys are still worth reading once a free one is found.
  std::vector<wallet::Uint256> heldKeys;
  for (const auto& e : readPendingNonces(context.store, sender))
    heldKeys.push_back(nonceKey(e.nonce));
  std::vector<wallet::Uint256> chainNonces;
  bool found = false;
  for (unsigned key = 0; key < policy::kMaxNonceKeys; ++key) {
    const bool held = std::find(heldKeys.begin(), heldKeys.end(), key) != heldKeys.end();
    // With key 0 free and an entry held on key 2, key 1 is skipped and key 2 is still read so its
    // passed entries can go. chainNonces may therefore have gaps in its keys, but each nonce
    // carries its own key.
    if (found && !held) continue;
    wallet::Uint256 chainNonce = 0;
    try {
      chainNonce = co_await context.reader.getNonce(entryPoint, sender, wallet::Uint256(key));
    } catch (const std::exception& e) {
      // For key 0 a nonce of 0 is a valid start, so the loop goes on with it. For a later key, 0
      // would name key 0 instead, so nothing is pushed and the reading stops.
      if (key > 0) {
        std::fprintf(stderr, "Failed to read the account nonce of key %u: %s\n", key, e.what());
        break;
      }
      std::fprintf(stderr, "Failed to read the account nonce, using 0: %s\n", e.what());
    }
    // Forgets the entries the chain has passed.
    const wallet::Uint256 next = nextUserOpNonce(context.store, sender, chainNonce);
    chainNonces.push_back(chainNonce);
    // An unchanged nonce means nothing held stands in its way, so this key can be used.
    found = found || next == chainNonce;
  }
  // Read again because the loop may have dropped entries; the first list could make a key look
  // busy when the chain has already passed its nonces.
  std::vector<wallet::Uint256> held;
  for (const auto& e : readPendingNonces(context.store, sender)) held.push_back(e.nonce);
  co_return chooseNonce(chainNonces, held);
}

wallet::Uint256 callGasLimitFor(const std::optional<wallet::Uint256>& estimate) {
  const wallet::Uint256 floor = wallet::UserOperation{}.callGasLimit;
  if (!estimate) return floor;
  // The fifth is an integer division: 100,001 gives 120,001. An estimate of 60,000 gives 72,000
  // and is raised to the floor.
  return std::max(*estimate + *estimate / 5, floor);
}

platform::Task<std::optional<wallet::Uint256>> estimateCallGas(chain::ChainReader& reader,
                                                               OperationDraft draft) {
  try {
    co_return co_await reader.estimateAccountCallGas(draft.entryPoint, draft.sender,
                                                     draft.callData);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to estimate the call gas, using the default: %s\n", e.what());
  }
  co_return std::nullopt;
}

wallet::UserOperation buildOperation(const OperationDraft& draft, const wallet::Uint256& nonce,
                                     const wallet::UserOpFees& fees,
                                     const std::optional<wallet::Uint256>& callGas) {
  wallet::UserOperation op =
      wallet::fillUserOpDefaults({.sender = draft.sender,
                                  .callData = draft.callData,
                                  .nonce = nonce,
                                  .callGasLimit = callGasLimitFor(callGas),
                                  .maxFeePerGas = fees.maxFeePerGas,
                                  .maxPriorityFeePerGas = fees.maxPriorityFeePerGas});
  // Chosen last, since it is worked out from the operation with its other fields already filled
  // in.
  op.preVerificationGas = wallet::chosenPreVerificationGas(op);
  return op;
}

platform::Task<PreparedOperation> prepareOperation(const OperationContext& context,
                                                   OperationDraft draft) {
  // Each user operation needs the account's next EntryPoint nonce, after any still pending at
  // the bundler; a reused one is refused with "AA25 invalid account nonce".
  auto nonce = co_await nextOperationNonce(context, draft.sender, draft.entryPoint);
  auto fees = co_await operationFees(context.reader);
  // The draft is copied into the task because it is needed again below.
  auto callGas = co_await estimateCallGas(context.reader, draft);
  PreparedOperation prepared{.op = buildOperation(draft, nonce, fees, callGas),
                             .hash = "",
                             .entryPoint = draft.entryPoint,
                             .fromBlock = std::nullopt};
  // The hash covers the gas, fee and nonce fields, so op must not change after this except for its
  // signature; otherwise the signatures would not match it.
  prepared.hash = wallet::getUserOpHash(prepared.op, draft.entryPoint, draft.chainId);
  if (draft.findFrom) {
    try {
      // Read before the operation leaves, so the later search cannot start after the block that
      // includes it. A failure leaves fromBlock empty and the preparation still succeeds.
      const std::uint64_t block = co_await context.reader.blockNumber();
      prepared.fromBlock = wallet::toQuantity(block);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Send transaction error: no block number: %s\n", e.what());
    }
  }
  co_return prepared;
}

}  // namespace varkesto::state
