#pragma once
// The EntryPoint v0.6 simulateHandleOp: the call data that runs an operation as handleOps would
// (prefund, validation, call) and the decoding of the revert it always ends with.
#include <cstdint>
#include <string>
#include <variant>

#include "wallet/hex.hpp"
#include "wallet/uint256.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::wallet {

/// The revert of a simulation that ran to its end.
struct ExecutionResult {
  Uint256 preOpGas{0};  ///< preVerificationGas and the gas the validation used
  Uint256 paid{0};      ///< what the operation was charged, at the simulated gas price
  std::uint64_t validAfter = 0;
  std::uint64_t validUntil = 0;
};

/// The revert of a simulation the EntryPoint refused: its "AAnn ..." reason.
struct FailedOp {
  Uint256 opIndex{0};
  std::string reason;
};

using SimulationRevert = std::variant<ExecutionResult, FailedOp>;

/// The signature a simulation carries before the real one exists: two 65-byte signatures of
/// the right form (v 27, s below half the order), so the account's validation spends what the
/// real one will (two ecrecover calls) and then answers SIG_VALIDATION_FAILED, which the
/// EntryPoint's simulation passes over, instead of reverting.
std::string simulationSignature();

/// The operation as it is simulated: `op` with simulationSignature() and the tip raised to
/// maxFeePerGas. The prefund depends on maxFeePerGas alone, so it is checked as for `op`, and the
/// gas price is then maxFeePerGas whatever base fee the node's call assumes: `paid` divided by
/// it is the gas the operation uses.
UserOperation simulationOperation(UserOperation op);

/// simulateHandleOp(op, address(0), ""): nothing is called after the operation. Fails as
/// encodeUserOpTuple.
std::string encodeSimulateHandleOpCallData(const UserOperation& op);

/// The revert data of simulateHandleOp: ExecutionResult(uint256,uint256,uint48,uint48,bool,bytes)
/// or FailedOp(uint256,string). Fails with WalletError "Unexpected simulation revert: {hex}" for
/// anything else (another revert, a short or malformed encoding).
SimulationRevert decodeSimulationRevert(const Bytes& data);

/// The gas `op` used by a simulation of simulationOperation(op): paid / maxFeePerGas, rounded up.
Uint256 simulatedGas(const ExecutionResult& result, const UserOperation& op);

}  // namespace varkesto::wallet
