/*
 * Times a ShardKey signature, a bare libsecp256k1 signature and the hashing of a user operation,
 * all on fixed inputs. The two signing benchmarks share one key and one hash, so the gap between
 * their times is the cost of the wrapping; change those inputs for both together. Setup stays
 * outside the timed loops.
 */
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "wallet/personal_sign.hpp"
#include "wallet/private_key.hpp"
#include "wallet/shard_key.hpp"
#include "wallet/user_operation.hpp"

namespace {

using namespace varkesto::wallet;

const char kKey[] = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const char kHash[] = "0x1da44b586eb0729ff70a73c326926f6ed5a25f5b056e7f47fbc6e58d86871655";

void BM_ShardKeySignHash(benchmark::State& state) {
  auto shard = ShardKey::fromPrivateKey(kKey);
  for (auto _ : state) benchmark::DoNotOptimize(shard.signHash(kHash));
}
BENCHMARK(BM_ShardKeySignHash);

// The same signature with nothing around it: the EIP-191 digest made once, one context.
void BM_BareRecoverableSign(benchmark::State& state) {
  auto key = PrivateKey::fromHex(kKey);
  const Hash32 digest = hashPersonalMessage(hexToHash32(kHash));
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_recoverable_signature sig;
  unsigned char compact[64];
  int recid = 0;
  for (auto _ : state) {
    // The null nonce function selects the library's deterministic default, so every pass signs
    // with the same nonce and gives the same signature.
    secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(), nullptr, nullptr);
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, compact, &recid, &sig);
    benchmark::DoNotOptimize(compact);
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_BareRecoverableSign);

void BM_GetUserOpHash(benchmark::State& state) {
  // Defaults and call data are filled in once, so the loop times getUserOpHash alone.
  auto op = fillUserOpDefaults(
      {.sender = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
       .callData = encodeTransferCallData("USDG", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                                          Uint256(1000000))});
  for (auto _ : state) benchmark::DoNotOptimize(getUserOpHash(op));
}
BENCHMARK(BM_GetUserOpHash);

}  // namespace
