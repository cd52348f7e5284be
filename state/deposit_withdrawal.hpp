#pragma once
// The operation that moves the account's EntryPoint deposit back to its balance. The EntryPoint
// takes the operation's own prefund from that deposit during validation, so the call can move
// only what is left after it; what the operation does not use comes back to the deposit.
#include <optional>
#include <string>
#include <string_view>

#include "wallet/uint256.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::state {

/// The account's execute(entryPoint, 0, withdrawTo(account, amount)). Fails with WalletError for
/// an invalid address.
std::string withdrawDepositCallData(std::string_view entryPoint, std::string_view account,
                                    const wallet::Uint256& amount);

/// The toast message when `deposit` is not more than the most a withdrawal's gas may take
/// (`prefund`), both in wei.
std::string nothingToWithdrawText(const wallet::Uint256& deposit, const wallet::Uint256& prefund);

/// An operation that withdraws, and the amount it moves.
struct Withdrawal {
  wallet::UserOperation op;
  wallet::Uint256 amount;
};

/// `op` (sender, gas limits and fees set) made to withdraw the most it can from `deposit`: the
/// deposit less the operation's own prefund (wallet::maxGasCharge), with the call data and
/// preVerificationGas for that amount. nullopt when the prefund takes the whole deposit.
std::optional<Withdrawal> withdrawal(wallet::UserOperation op, std::string_view entryPoint,
                                     const wallet::Uint256& deposit);

}  // namespace varkesto::state
