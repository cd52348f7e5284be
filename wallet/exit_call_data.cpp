/*
 * Builds ABI call data in layers: single calls are gathered into executeBatch, and a whole
 * operation is packed as a tuple and then wrapped in handleOps. Fields kept as hex text are turned
 * into raw bytes before encoding. No state is kept between calls.
 */
#include "wallet/exit_call_data.hpp"

#include "wallet/abi.hpp"
#include "wallet/constants.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

// An empty string stands for no bytes, as "0x" does; hexToBytes alone would refuse it.
Bytes bytesOf(const std::string& hex) {
  return hex.empty() ? Bytes{} : hexToBytes(hex);
}

}  // namespace

std::string encodeExecuteBatchCallData(const std::vector<AccountCall>& calls) {
  // Three parallel arrays: index i of each describes call i, so they must grow together.
  std::vector<std::string> targets;
  std::vector<Uint256> values;
  std::vector<Bytes> datas;
  for (const auto& call : calls) {
    targets.push_back(call.target);
    values.push_back(call.value);
    datas.push_back(call.data);
  }
  return encodeFunctionCall(abi::executeBatch,
                            {std::move(targets), std::move(values), std::move(datas)});
}

std::string encodeEverythingCallData(std::string_view to, const Uint256& eth, const Uint256& usdg) {
  if (eth == 0 && usdg == 0) throw WalletError("Nothing to move: both amounts are zero.");
  std::vector<AccountCall> calls;
  if (eth != 0) calls.push_back({.target = std::string(to), .value = eth});
  // The call goes to the token contract with value 0; `to` appears only inside the transfer's
  // arguments.
  if (usdg != 0)
    calls.push_back(
        {.target = std::string(kUsdgAddress),
         .data = hexToBytes(encodeFunctionCall(abi::transfer, {std::string(to), usdg}))});
  return encodeExecuteBatchCallData(calls);
}

Bytes encodeUserOpTuple(const UserOperation& op) {
  using T = AbiType;
  return abiEncode(
      {T::Address, T::Uint256, T::Bytes, T::Bytes, T::Uint256, T::Uint256, T::Uint256, T::Uint256,
       T::Uint256, T::Bytes, T::Bytes},
      {op.sender, op.nonce, bytesOf(op.initCode), bytesOf(op.callData), op.callGasLimit,
       op.verificationGasLimit, op.preVerificationGas, op.maxFeePerGas, op.maxPriorityFeePerGas,
       bytesOf(op.paymasterAndData), bytesOf(op.signature.value_or(""))});
}

std::string encodeHandleOpsCallData(const UserOperation& op, std::string_view beneficiary) {
  // Must be checked first, since encodeUserOpTuple encodes a missing signature as empty bytes.
  if (!op.signature) throw WalletError("The operation is not signed.");
  return encodeFunctionCall(
      abi::handleOps, {std::vector<AbiTuple>{{encodeUserOpTuple(op)}}, std::string(beneficiary)});
}

}  // namespace varkesto::wallet
