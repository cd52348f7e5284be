#pragma once
// Call data for moving funds without the wallet service: the account's executeBatch (ETH and
// USDG in one operation) and the EntryPoint v0.6 handleOps that any funded key may send itself.
#include <string>
#include <string_view>
#include <vector>

#include "wallet/hex.hpp"
#include "wallet/uint256.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::wallet {

/// One call the account makes: `value` wei and `data` to `target`.
struct AccountCall {
  std::string target;
  Uint256 value{0};
  Bytes data{};
};

/// executeBatch(targets, values, datas) of the calls, in their order. Fails with "Address
/// "{target}" is invalid." for a target failing isAddress.
std::string encodeExecuteBatchCallData(const std::vector<AccountCall>& calls);

/// "Everything" to `to`: executeBatch of the ETH (a plain value call) and then the USDG transfer,
/// a part with a zero amount left out. Fails as encodeExecuteBatchCallData for `to`, and with
/// WalletError "Nothing to move: both amounts are zero." when both are.
std::string encodeEverythingCallData(std::string_view to, const Uint256& eth, const Uint256& usdg);

/// The ABI tuple of a v0.6 operation in field order, the signature last, as handleOps takes it.
/// Fails with WalletError for a sender that fails isAddress or byte fields that are not hex.
Bytes encodeUserOpTuple(const UserOperation& op);

/// handleOps([op], beneficiary): the EntryPoint pays the operation's gas compensation to
/// `beneficiary`. Fails with WalletError "The operation is not signed." without a signature, or
/// as encodeUserOpTuple and for a beneficiary failing isAddress.
std::string encodeHandleOpsCallData(const UserOperation& op, std::string_view beneficiary);

}  // namespace varkesto::wallet
