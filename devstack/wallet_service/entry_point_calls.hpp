#pragma once
// What the bundler says to and hears from the EntryPoint v0.6 (ERC-4337): handleOps call data,
// the user operation in its JSON wire form, and the EntryPoint's revert reasons and events.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wallet/hex.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::devstack {

/// A submitted operation that cannot be read; what() says which member.
class UserOpFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The EntryPoint v0.6 UserOperation, decoded.
struct BundledUserOp {
  std::string sender;
  wallet::Uint256 nonce;
  wallet::Bytes initCode;
  wallet::Bytes callData;
  wallet::Uint256 callGasLimit;
  wallet::Uint256 verificationGasLimit;
  wallet::Uint256 preVerificationGas;
  wallet::Uint256 maxFeePerGas;
  wallet::Uint256 maxPriorityFeePerGas;
  wallet::Bytes paymasterAndData;
  wallet::Bytes signature;
};

/// Reads the wire form (quantities for the numbers, hex text for the bytes, "sender" an address
/// in either case); fails with UserOpFormatError "userOp.{member} is missing or malformed".
BundledUserOp parseWireUserOp(const nlohmann::json& wire);

/// Call data of handleOps([op], beneficiary).
std::string encodeHandleOps(const BundledUserOp& op, std::string_view beneficiary);

/// The reason in revert data: FailedOp(uint256,string)'s reason ("AA25 invalid account nonce"),
/// Error(string)'s message, or the data as hex when it is neither.
std::string revertReason(std::string_view dataHex);

/// The outcome of one operation in a handleOps receipt.
struct UserOpOutcome {
  std::string userOpHash{};
  bool success = false;
  std::string revertReason{};  ///< from UserOperationRevertReason, when the call reverted
};

/// The UserOperationEvent of `sender` among the receipt's logs, or nullopt.
std::optional<UserOpOutcome> findUserOpOutcome(const nlohmann::json& receipt,
                                               std::string_view sender);

}  // namespace varkesto::devstack
