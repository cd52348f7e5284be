/*
 * Registers, signs for and recovers a 2-of-3 account. Registration sends two addresses, then
 * builds the wallet from the service's answer and the local Shard A. Ordinary signing joins a
 * local signature with a remote one, the exit path joins two local ones, and recovery joins Shard
 * C's with one given against a TOTP code. All three end in combineSignatures, whose argument order
 * differs by path. The coroutines own their keys and request data, because a task can outlive the
 * call that made it.
 */
#include "wallet/threshold_wallet.hpp"

#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/pre_verification_gas.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

using Json = nlohmann::ordered_json;

// The JSON text member, or "" when it is absent or not a text (the answers are not tested).
std::string textOf(const Json& json, const char* name) {
  auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string entryPointOr(const std::string& given) {
  return given.empty() ? std::string(kEntryPointV06) : given;
}

// Shard A signs at once; as a task it can be joined with Shard B's request.
platform::Task<std::string> signLocally(ShardKey key, std::string hash) {
  co_return key.signHash(hash);
}

// shardB is a parameter, so it lives in the coroutine frame until both signatures are in. The pair
// follows the argument order, A then B, not the order of arrival.
platform::Task<std::string> signBoth(ShardKey shardA, RemoteCosigner shardB, std::string apiKey,
                                     std::string hash) {
  auto both = co_await platform::whenBoth(signLocally(std::move(shardA), hash),
                                          shardB.signHash(hash, std::move(apiKey)));
  co_return ThresholdWallet::combineSignatures(both.first, both.second);
}

// failure is only a view and is held across the co_await, so its text must outlive the task; the
// callers pass service constants.
platform::Task<Json> requestJson(platform::HttpRequest request, std::string_view failure) {
  auto response = co_await platform::fetch(std::move(request));
  co_return service::answer(response, failure);
}

platform::Task<ThresholdWallet::Created> registerWallet(CreateOptions options,
                                                        std::string serviceUrl) {
  const std::string base = service::baseUrl(options.apiUrl, serviceUrl);
  // Both keys exist before the request is built, and the request takes addresses, not keys. A
  // retry can therefore pass the same shards in again and register the same addresses.
  ShardKey shardA = options.existingShardA ? *options.existingShardA : ShardKey::create("device");
  ShardKey shardC = options.existingShardC ? *options.existingShardC : ShardKey::create("recovery");
  const std::string shardCAddress =
      options.existingShardCAddress.empty() ? shardC.address() : options.existingShardCAddress;

  auto request =
      service::registerWallet(base, shardA.address(), shardCAddress, options.cosignerHeaders);
  if (!options.idempotencyKey.empty())
    request.headers.push_back({"Idempotency-Key", options.idempotencyKey});
  Json json = co_await requestJson(std::move(request), service::kRegisterFailed);

  RemoteCosigner cosigner(CosignerOptions{.address = textOf(json, "shardBAddress"),
                                          .walletAddress = textOf(json, "address"),
                                          .apiUrl = base,
                                          .headers = options.cosignerHeaders,
                                          .customSigner = options.customSigner},
                          serviceUrl);
  // A chainId that is absent, text, negative or fractional becomes 0, which the ThresholdWallet
  // constructor turns into kChainId.
  auto chainId = json.find("chainId");
  WalletRecord record{
      .address = textOf(json, "address"),
      .shardA = std::move(shardA),
      .shardB = std::move(cosigner),
      .shardCAddress = textOf(json, "shardCAddress"),
      .apiKey = textOf(json, "apiKey"),
      .chainId = chainId != json.end() && chainId->is_number_unsigned()
                     ? chainId->get<std::uint64_t>()
                     : 0,
      .apiUrl = base,
  };
  // The wallet stores only an address for Shard C, so this result is where the caller gets the key
  // itself; dropping it loses a newly made Shard C.
  co_return ThresholdWallet::Created{ThresholdWallet(std::move(record), serviceUrl),
                                     std::move(shardC)};
}

platform::Task<Json> recover(RecoverOptions options, std::string serviceUrl) {
  const std::string base = service::baseUrl(options.apiUrl, serviceUrl);
  // Chain id and entry point are settled first because both go into the hash; the same entry point
  // is later submitted with the operation.
  const std::uint64_t chainId = options.chainId ? options.chainId : kChainId;
  const std::string entryPoint = entryPointOr(options.entryPointAddress);

  UserOperation op =
      fillUserOpDefaults({.sender = options.walletAddress,
                          .callData = encodeRotateShardACallData(options.newShardAAddress),
                          .nonce = options.nonce.value_or(Uint256(0)),
                          .maxFeePerGas = options.maxFeePerGas,
                          .maxPriorityFeePerGas = options.maxPriorityFeePerGas});
  // Must come before getUserOpHash, which covers preVerificationGas: changing a hashed field
  // afterwards would leave Shard C's signature over a different hash.
  op.preVerificationGas = chosenPreVerificationGas(op);
  const std::string hash = getUserOpHash(op, entryPoint, chainId);
  // Shard C signs before anything is sent.
  const std::string sigC = options.shardC.signHash(hash);

  // An answer without "signatureB" gives "" here, which combineSignatures rejects by its length,
  // so nothing is submitted.
  const std::string sigB =
      co_await ThresholdWallet::cosignRecovery(options.walletAddress, options.totpCode, hash, base);
  // The signature can be attached now because the hash does not cover it.
  op.signature = ThresholdWallet::combineSignatures(sigC, sigB);
  SubmitRequest submit{.userOp = std::move(op), .entryPoint = entryPoint, .apiUrl = base};
  co_return co_await submitUserOp(std::move(submit), serviceUrl);
}

}  // namespace

// The state is filled once and is const from then on, so copies of a wallet share it. A chainId of
// 0 becomes kChainId and an empty entry point kEntryPointV06, so the getters give the values in
// force.
ThresholdWallet::ThresholdWallet(WalletRecord r, std::string_view serviceUrl)
    : state_(std::make_shared<const State>(State{
          .address = std::move(r.address),
          .shardA = std::move(r.shardA),
          .shardB = std::move(r.shardB),
          .shardCAddress = std::move(r.shardCAddress),
          .apiKey = std::move(r.apiKey),
          .chainId = r.chainId ? r.chainId : kChainId,
          .apiUrl = service::baseUrl(r.apiUrl, serviceUrl),
          .entryPointAddress = entryPointOr(r.entryPointAddress),
      })) {}

platform::Task<ThresholdWallet::Created> ThresholdWallet::create(CreateOptions options,
                                                                 std::string serviceUrl) {
  return registerWallet(std::move(options), std::move(serviceUrl));
}

std::string ThresholdWallet::combineSignatures(std::string_view first, std::string_view second) {
  // The "0x" is optional on each side and is dropped before the length test. Two halves of 130
  // digits give 2 + 130 + 130 = 262 characters.
  auto bare = [](std::string_view s) { return s.starts_with("0x") ? s.substr(2) : s; };
  first = bare(first);
  second = bare(second);
  if (first.size() != 130 || second.size() != 130)
    throw WalletError("Both signatures must be exactly 65 bytes (130 hex chars)");
  return "0x" + std::string(first) + std::string(second);
}

platform::Task<Json> ThresholdWallet::setupTotpRecovery() const {
  return requestJson(service::totpSetup(apiUrl(), address(), apiKey()), service::kTotpSetupFailed);
}

platform::Task<Json> ThresholdWallet::confirmTotpRecovery(std::string code) const {
  // This lambda is a coroutine and its closure is gone once confirmTotpRecovery returns, so it
  // must not capture; the pending answer comes in as a parameter, which the coroutine frame keeps.
  auto answerOk = [](platform::Task<Json> answer) -> platform::Task<Json> {
    Json json = co_await answer;
    auto ok = json.find("ok");
    co_return ok == json.end() ? Json() : *ok;
  };
  return answerOk(requestJson(service::totpConfirm(apiUrl(), address(), apiKey(), code),
                              service::kTotpConfirmFailed));
}

platform::Task<std::string> ThresholdWallet::signUserOp(std::string hash) const {
  return signBoth(state_->shardA, state_->shardB, state_->apiKey, std::move(hash));
}

std::string ThresholdWallet::signUserOpWithShardC(const ShardKey& shardC,
                                                  std::string_view hash) const {
  // Two signatures by one key are one owner: the account would refuse them.
  if (lowerCase(shardC.address()) == lowerCase(shardA().address()))
    throw WalletError("Shard C must not be the device key.");
  // Device key first, then Shard C, whereas recover puts Shard C first. A malformed hash throws in
  // signHash before anything is joined.
  return combineSignatures(shardA().signHash(hash), shardC.signHash(hash));
}

UserOperation ThresholdWallet::buildTransferUserOp(const TransferRequest& r) const {
  UserOperation op =
      fillUserOpDefaults({.sender = address(),
                          .callData = encodeTransferCallData(r.asset, r.to, r.amount),
                          .nonce = r.nonce,
                          .callGasLimit = r.callGasLimit,
                          .verificationGasLimit = r.verificationGasLimit,
                          .preVerificationGas = r.preVerificationGas,
                          .maxFeePerGas = r.maxFeePerGas,
                          .maxPriorityFeePerGas = r.maxPriorityFeePerGas});
  // Runs on the filled operation, so call data, limits and fees are already set. The test is for
  // presence: a caller's explicit 0 is kept.
  if (!r.preVerificationGas) op.preVerificationGas = chosenPreVerificationGas(op);
  return op;
}

platform::Task<std::string> ThresholdWallet::cosignRecovery(std::string walletAddress,
                                                            std::string totpCode, std::string hash,
                                                            std::string apiUrl) {
  Json json = co_await requestJson(service::recover(apiUrl, walletAddress, totpCode, hash),
                                   service::kRecoverFailed);
  co_return textOf(json, "signatureB");
}

platform::Task<Json> ThresholdWallet::recoverWallet(RecoverOptions options,
                                                    std::string serviceUrl) {
  return recover(std::move(options), std::move(serviceUrl));
}

}  // namespace varkesto::wallet
