#pragma once
// The fourth step of a signed operation: it leaves by one of two routes. The service's bundler
// endpoint takes the signed user operation; the direct route has the device key hand the same
// operation to the EntryPoint itself (when the service has no bundler). Each route runs the keep
// step just before the irreversible request and gives an outcome; neither throws for what the
// request says.
#include <optional>
#include <string>

#include "platform/task.hpp"
#include "state/operation_context.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_outcome.hpp"
#include "state/operation_prepare.hpp"
#include "wallet/private_key.hpp"

namespace varkesto::state {

/// POSTs the signed operation to the bundler endpoint at `apiUrl` (the wallet's service base),
/// after keep({hash, TrackedOperation with the signed operation}): resubmitToBundler.
platform::Task<Outcome> submitToBundler(const OperationContext& context,
                                        PreparedOperation operation, std::string apiUrl, Keep keep);

/// POSTs the signed `op` (hash `hash`) to the bundler endpoint; nothing is kept. Accepted when
/// the answer names `hash` (any case); Unknown for an answer without it (written to stderr);
/// else failedOutcome of the failure. The identical operation again can never execute twice.
platform::Task<Outcome> resubmitToBundler(const OperationContext& context, wallet::UserOperation op,
                                          std::string hash, std::string entryPoint,
                                          std::string apiUrl);

/// The operation the wallet and the service signed, to go to the EntryPoint without a bundler.
struct DirectTransfer {
  /// Shard A: sends handleOps, pays that transaction's gas and is its beneficiary (the
  /// EntryPoint pays it the operation's gas cost back). The account pays the recipient.
  wallet::PrivateKey deviceKey;
  PreparedOperation operation;  ///< signed
};

/// handleOps([op], device key) from the device key (chain::DirectSender::signHandleOps), after
/// keep({hash, TrackedOperation}): the record follows the operation, settled by its
/// UserOperationEvent. Accepted, or failedOutcome of the failure; a failure before the broadcast
/// (chain::UnfundedDeviceKey among them) is Refused, since nothing went out.
platform::Task<Outcome> submitDirect(const OperationContext& context, DirectTransfer transfer,
                                     Keep keep);

}  // namespace varkesto::state
