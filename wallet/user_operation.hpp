#pragma once
// ERC-4337 user operations for the EntryPoint v0.6: call data, defaults, hash, wire form and
// submission to the wallet service's bundler endpoint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/task.hpp"
#include "wallet/constants.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::wallet {

/// EntryPoint v0.6 layout; the field order is the order in the hash and on the wire.
struct UserOperation {
  std::string sender{};
  Uint256 nonce{0};
  std::string initCode{"0x"};
  std::string callData{};
  Uint256 callGasLimit{100000};
  Uint256 verificationGasLimit{150000};
  Uint256 preVerificationGas{50000};
  Uint256 maxFeePerGas{1000000000};         // 1 gwei
  Uint256 maxPriorityFeePerGas{100000000};  // 0.1 gwei
  std::string paymasterAndData{"0x"};
  std::optional<std::string> signature{};  ///< added after signing
};

/// What a caller gives; every field left empty takes its default (an explicit 0 stays 0).
struct PartialUserOp {
  std::string sender{};
  std::string callData{};
  std::optional<Uint256> nonce{};
  std::optional<std::string> initCode{};
  std::optional<Uint256> callGasLimit{};
  std::optional<Uint256> verificationGasLimit{};
  std::optional<Uint256> preVerificationGas{};
  std::optional<Uint256> maxFeePerGas{};
  std::optional<Uint256> maxPriorityFeePerGas{};
  std::optional<std::string> paymasterAndData{};
};

/// "ETH": execute(to, amount, "") (132 bytes); any other asset: execute(USDG, 0,
/// transfer(to, amount)) (228 bytes). Fails with "Address "{to}" is invalid." when `to` fails
/// isAddress.
std::string encodeTransferCallData(std::string_view asset, std::string_view to,
                                   const Uint256& amount);

/// rotateShardA(newShardA), 36 bytes; fails for an address that fails isAddress.
std::string encodeRotateShardACallData(std::string_view newShardA);

/// The ten fields from sender to paymasterAndData, defaults filled in; no signature.
UserOperation fillUserOpDefaults(const PartialUserOp& partial);

/// The EntryPoint v0.6 getUserOpHash: keccak256(abi.encode(keccak256(packed fields), entryPoint,
/// chainId)) as "0x" and 64 hex digits; the signature takes no part. Fails with WalletError for
/// a sender or entry point that fails isAddress, or byte fields that are not hex.
std::string getUserOpHash(const UserOperation& op, std::string_view entryPoint = kEntryPointV06,
                          std::uint64_t chainId = kChainId);

/// The most the operation may be charged: every gas limit (call, verification,
/// preVerificationGas) at maxFeePerGas. The EntryPoint holds that much back from the account's
/// deposit and balance, and returns what the block's base fee and tip did not take.
Uint256 maxGasCharge(const UserOperation& op);

/// JSON with the members in field order, the nonce and gas values as quantities, the other
/// fields as held; "signature" only when present.
nlohmann::ordered_json toWireUserOp(const UserOperation& op);

/// The partial operation that a wire form denotes (members missing or null stay unset); fails
/// with WalletError "Invalid user operation: {reason}" for a member of the wrong type or a
/// quantity that is not one.
PartialUserOp fromWireUserOp(const nlohmann::ordered_json& wire);

struct SubmitRequest {
  UserOperation userOp{};    ///< with its signature
  std::string entryPoint{};  ///< empty: the EntryPoint v0.6
  std::string apiUrl{};      ///< empty: the wallet service setting
};

/// POSTs the operation to {base}/v1/bundler/userop with only "Content-Type" and gives the JSON
/// answer. Fails with ServiceError "Bundler rejected UserOp ({status}): {body}" (body verbatim)
/// or HttpError "Failed to fetch: ..."; made once, never retried.
platform::Task<nlohmann::ordered_json> submitUserOp(SubmitRequest request, std::string serviceUrl);

}  // namespace varkesto::wallet
