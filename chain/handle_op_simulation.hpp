#pragma once
// The EntryPoint's own simulation of a user operation, through "eth_call": the prefund against
// the account's balance and deposit, the account's validation and its call, as handleOps runs
// them.
#include <string>

#include "chain/rpc_transport.hpp"
#include "platform/task.hpp"
#include "wallet/op_simulation.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::chain {

/// "eth_call" [{"data","to":entryPoint}, "latest"] of simulateHandleOp(op) (wallet/
/// op_simulation.hpp; `op` as simulated, e.g. wallet::simulationOperation): the decoded revert,
/// ExecutionResult or FailedOp. Fails with ChainError: the transport's texts for a refusal without
/// revert data, Invalid "The simulation did not revert." for a call that returned, or Invalid
/// "Unexpected simulation revert: {hex}" for another revert.
platform::Task<wallet::SimulationRevert> simulateHandleOp(RpcTransport& transport,
                                                          std::string entryPoint,
                                                          wallet::UserOperation op);

}  // namespace varkesto::chain
