#pragma once
// The EntryPoint v0.6 (ERC-4337) user operation in its JSON wire form, and the EntryPoint's
// revert reasons.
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

/// The reason in revert data: FailedOp(uint256,string)'s reason ("AA25 invalid account nonce"),
/// Error(string)'s message, or the data as hex when it is neither.
std::string revertReason(std::string_view dataHex);

}  // namespace varkesto::devstack
