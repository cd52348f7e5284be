#pragma once
// The fourth step of a signed operation: it leaves by one of two routes. The service's bundler
// endpoint takes the signed user operation; the direct route sends the transfer as the device
// key's own transaction (when the service has no bundler). Each route runs the keep step just
// before the irreversible request and gives an outcome; neither throws for what the request
// says.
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

/// A transfer as the device key's own transaction.
struct DirectTransfer {
  wallet::PrivateKey deviceKey;  ///< Shard A
  std::string to;
  wallet::Uint256 amount;  ///< in the asset's smallest unit
  std::string asset;       ///< "ETH"; anything else is USDG
  /// The gas price feed's value: bounds the node's filled fees (chain::DirectSender).
  std::optional<double> feedGasPriceWei;
};

/// Prepares and signs the transaction, runs keep({hash, TrackedTransaction}), broadcasts it once.
/// Accepted, or failedOutcome of the failure; a failure before the broadcast is Refused, since
/// nothing went out under either hash.
platform::Task<Outcome> submitDirect(const OperationContext& context, DirectTransfer transfer,
                                     Keep keep);

}  // namespace varkesto::state
