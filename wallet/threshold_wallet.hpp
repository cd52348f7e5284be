#pragma once
// The 2-of-3 smart account: one address, Shard A here, Shard B behind the wallet service, and
// the address of the offline Shard C. Immutable; a wallet is replaced, never changed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/task.hpp"
#include "wallet/remote_cosigner.hpp"
#include "wallet/shard_key.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::wallet {

/// The fields of a wallet; construction fills the defaults.
struct WalletRecord {
  std::string address;
  ShardKey shardA;
  RemoteCosigner shardB;
  std::string shardCAddress{};
  std::string apiKey{};
  std::uint64_t chainId{0};         ///< 0: 4663
  std::string apiUrl{};             ///< empty: the wallet service setting; one "/" removed
  std::string entryPointAddress{};  ///< empty: the EntryPoint v0.6
};

struct CreateOptions {
  std::string apiUrl{};  ///< empty: the wallet service setting
  std::optional<ShardKey> existingShardA{};
  std::string existingShardCAddress{};       ///< registered instead of the new Shard C's address
  std::optional<ShardKey> existingShardC{};  ///< used instead of a new Shard C (a retry)
  /// Sent as "Idempotency-Key": a retry with the same keys and this text gets the wallet the
  /// lost answer named, not a second one. Empty: not sent.
  std::string idempotencyKey{};
  std::vector<platform::HttpHeader> cosignerHeaders{};
  CustomSigner customSigner{};
};

struct TransferRequest {
  std::string to;
  Uint256 amount;                  ///< in the asset's smallest unit
  std::string asset;               ///< "ETH"; anything else is USDG
  std::optional<Uint256> nonce{};  ///< the EntryPoint's next nonce for the account
  std::optional<Uint256> callGasLimit{};
  std::optional<Uint256> verificationGasLimit{};
  std::optional<Uint256> preVerificationGas{};
  std::optional<Uint256> maxFeePerGas{};
  std::optional<Uint256> maxPriorityFeePerGas{};
};

struct RecoverOptions {
  std::string walletAddress;
  ShardKey shardC;
  std::string totpCode;
  std::string newShardAAddress;
  std::string apiUrl{};  ///< empty: the wallet service setting
  std::uint64_t chainId{0};
  std::string entryPointAddress{};
  std::optional<Uint256> nonce{};                 ///< 0 when unset
  std::optional<Uint256> maxFeePerGas{};          ///< the fixed default when unset
  std::optional<Uint256> maxPriorityFeePerGas{};  ///< the fixed default when unset
};

class ThresholdWallet {
 public:
  struct Created;

  /// Applies the defaults (chain id 4663, `serviceUrl`, EntryPoint v0.6); takes the rest as is.
  ThresholdWallet(WalletRecord record, std::string_view serviceUrl);

  const std::string& address() const noexcept { return state_->address; }
  const ShardKey& shardA() const noexcept { return state_->shardA; }
  const RemoteCosigner& shardB() const noexcept { return state_->shardB; }
  const std::string& shardCAddress() const noexcept { return state_->shardCAddress; }
  const std::string& apiKey() const noexcept { return state_->apiKey; }
  std::uint64_t chainId() const noexcept { return state_->chainId; }
  const std::string& apiUrl() const noexcept { return state_->apiUrl; }
  const std::string& entryPointAddress() const noexcept { return state_->entryPointAddress; }

  /// Registers a new wallet (row 1) and gives it with the new Shard C. Fails with ServiceError
  /// "Failed to register wallet ({status}): {body}" or HttpError "Failed to fetch: ...". The
  /// answer's members are taken untested.
  static platform::Task<Created> create(CreateOptions options, std::string serviceUrl);

  /// "0x" + first + second, each without its "0x"; fails with WalletError "Both signatures must
  /// be exactly 65 bytes (130 hex chars)". The order is the caller's.
  static std::string combineSignatures(std::string_view first, std::string_view second);

  /// Row 3; the service's answer ("secret", "uri"). Fails with ServiceError "Failed to setup
  /// TOTP ({status}): {body}".
  platform::Task<nlohmann::ordered_json> setupTotpRecovery() const;
  /// Row 4; the answer's "ok" unchanged (null when absent). Fails with ServiceError "Failed to
  /// confirm TOTP code ({status}): {body}".
  platform::Task<nlohmann::ordered_json> confirmTotpRecovery(std::string code) const;

  /// Shard A's and Shard B's signatures of `hash`, made at once and joined A then B; fails with
  /// the first failure to arrive.
  platform::Task<std::string> signUserOp(std::string hash) const;
  /// Shard A's and then `shardC`'s signatures of `hash`, joined: the exit, with no request to the
  /// wallet service. Fails with WalletError "Shard C must not be the device key." when both
  /// keys have one address, or as signHash. Whether `shardC` is the account's is the chain's
  /// to say (its shardC()), checked before this.
  std::string signUserOpWithShardC(const ShardKey& shardC, std::string_view hash) const;

  /// The filled transfer operation from this wallet (initCode and paymasterAndData empty); an
  /// unset preVerificationGas is chosenPreVerificationGas of the operation.
  UserOperation buildTransferUserOp(const TransferRequest& request) const;

  /// Row 5: Shard B's signature of the recovery operation `hash` of `walletAddress`, given
  /// against the TOTP code (at `apiUrl`: the wallet service's base URL). Fails with
  /// "Recovery co-signing failed ({status}): {body}" or HttpError "Failed to fetch: ..."; an
  /// answer without a text "signatureB" gives "".
  static platform::Task<std::string> cosignRecovery(std::string walletAddress, std::string totpCode,
                                                    std::string hash, std::string apiUrl);

  /// Rotates Shard A (preVerificationGas: chosenPreVerificationGas of the operation): Shard C
  /// signs rotateShardA(newShardAAddress) first, then row 5 asks for
  /// Shard B's signature against the TOTP code, then the operation (C then B) is submitted.
  /// Fails with ServiceError "Recovery co-signing failed ({status}): {body}", or as submitUserOp.
  static platform::Task<nlohmann::ordered_json> recoverWallet(RecoverOptions options,
                                                              std::string serviceUrl);

 private:
  struct State {
    std::string address;
    ShardKey shardA;
    RemoteCosigner shardB;
    std::string shardCAddress;
    std::string apiKey;
    std::uint64_t chainId;
    std::string apiUrl;
    std::string entryPointAddress;
  };
  // Shared and const: a running task keeps the wallet it started with alive.
  std::shared_ptr<const State> state_;
};

struct ThresholdWallet::Created {
  ThresholdWallet wallet;
  ShardKey shardC;
};

}  // namespace varkesto::wallet
