#pragma once
// The first step of a signed operation: its nonce (never one still held by a pending one), its
// fees from the network, the filled EntryPoint v0.6 operation and its hash.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/task.hpp"
#include "state/operation_context.hpp"
#include "wallet/user_op_fees.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::state {

/// What the operation does and where.
struct OperationDraft {
  std::string sender;      ///< the account
  std::string callData;    ///< what it runs (a transfer, a rotation)
  std::string entryPoint;  ///< the EntryPoint v0.6
  std::uint64_t chainId;
  /// Read the chain's block number too: where the chain is searched for the operation later.
  bool findFrom = false;
};

/// An operation ready for its signatures.
struct PreparedOperation {
  wallet::UserOperation op;  ///< unsigned
  std::string hash;          ///< getUserOpHash of op
  std::string entryPoint;
  /// The block number (a quantity) before submission; nullopt when not asked or not read
  /// (searched from block 0 then).
  std::optional<std::string> fromBlock;
};

/// Fees from the network now (wallet::userOpFees); the fixed defaults, with a line on stderr,
/// when it cannot be read. Never fails.
platform::Task<wallet::UserOpFees> operationFees(chain::ChainReader& reader);

/// The nonce for `sender`'s next operation: chooseNonce (state/nonce_choice.hpp) over the chain
/// nonces of the first policy::kMaxNonceKeys keys and the held ones; keys whose held entries the
/// chain has passed are read as well, so that those entries go. An unreadable key 0 counts as 0,
/// a later unreadable key ends the reading (both on stderr). Never fails.
platform::Task<wallet::Uint256> nextOperationNonce(const OperationContext& context,
                                                   std::string sender, std::string entryPoint);

/// The call gas limit for an estimate of the account's call: the estimate and a fifth on top,
/// never below the fixed default (100,000). The estimate is a whole transaction's, its 21,000
/// and call data included, so the call itself has more room still.
wallet::Uint256 callGasLimitFor(const std::optional<wallet::Uint256>& estimate);

/// The estimate of the account's call as the EntryPoint makes it (ChainReader::
/// estimateAccountCallGas); nullopt, with a line on stderr, when the node refuses or is not
/// there (a call that reverts still goes out with the fixed limit, and fails on chain).
platform::Task<std::optional<wallet::Uint256>> estimateCallGas(chain::ChainReader& reader,
                                                               OperationDraft draft);

/// The operation of `draft` with the given nonce and fees, defaults filled, the call gas limit
/// from `callGas` (callGasLimitFor), preVerificationGas chosen for it
/// (wallet::chosenPreVerificationGas). The verification limit stays at its default (150,000):
/// the account's validation is fixed code that uses a third of it. Fails with the call data's
/// WalletError.
wallet::UserOperation buildOperation(const OperationDraft& draft, const wallet::Uint256& nonce,
                                     const wallet::UserOpFees& fees,
                                     const std::optional<wallet::Uint256>& callGas = std::nullopt);

/// nextOperationNonce, operationFees, estimateCallGas, buildOperation and the hash; fails like
/// buildOperation or getUserOpHash. Nothing is stored and nothing leaves.
platform::Task<PreparedOperation> prepareOperation(const OperationContext& context,
                                                   OperationDraft draft);

}  // namespace varkesto::state
