#pragma once
// A transfer from a wallet the way the tests send one: built, hashed, signed by Shard A and
// Shard B, and submitted to the wallet's bundler endpoint.
#include <nlohmann/json.hpp>

#include "platform/task.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::wallet {

/// The bundler's JSON answer; fails with the co-signer's or the bundler's error.
inline platform::Task<nlohmann::ordered_json> sendTransfer(ThresholdWallet wallet,
                                                           TransferRequest request) {
  UserOperation op = wallet.buildTransferUserOp(request);
  const std::string hash = getUserOpHash(op, wallet.entryPointAddress(), wallet.chainId());
  op.signature = co_await wallet.signUserOp(hash);
  SubmitRequest submit{
      .userOp = std::move(op), .entryPoint = wallet.entryPointAddress(), .apiUrl = wallet.apiUrl()};
  co_return co_await submitUserOp(std::move(submit), wallet.apiUrl());
}

}  // namespace varkesto::wallet
