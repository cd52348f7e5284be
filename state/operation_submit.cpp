#include "state/operation_submit.hpp"

#include <cstdio>

#include "chain/direct_sender.hpp"
#include "state/nonce_choice.hpp"
#include "wallet/constants.hpp"

namespace varkesto::state {

platform::Task<Outcome> submitToBundler(const OperationContext& context,
                                        PreparedOperation operation, std::string apiUrl,
                                        Keep keep) {
  keep({.hash = operation.hash,
        .what = TrackedOperation{.sender = operation.op.sender,
                                 .nonceKey = nonceKey(operation.op.nonce),
                                 .sequence = nonceSequence(operation.op.nonce)}});
  try {
    wallet::SubmitRequest submit{
        .userOp = operation.op, .entryPoint = operation.entryPoint, .apiUrl = apiUrl};
    auto answer = co_await wallet::submitUserOp(std::move(submit), context.serviceUrl);
    auto it = answer.find("userOpHash");
    if (it != answer.end() && it->is_string() && it->get<std::string>() != operation.hash)
      std::fprintf(stderr, "Send transaction error: the bundler answered hash %s for %s\n",
                   it->get<std::string>().c_str(), operation.hash.c_str());
    co_return Outcome{};
  } catch (const std::exception& e) {
    co_return failedOutcome(e);
  }
}

platform::Task<Outcome> submitDirect(const OperationContext& context, DirectTransfer transfer,
                                     Keep keep) {
  chain::DirectSender sender(transfer.deviceKey, context.transport);
  const PreparedOperation& operation = transfer.operation;
  bool kept = false;
  try {
    chain::SignedTransaction transaction =
        co_await sender.signHandleOps(operation.entryPoint, operation.op);
    keep({.hash = operation.hash,
          .what = TrackedOperation{.sender = operation.op.sender,
                                   .nonceKey = nonceKey(operation.op.nonce),
                                   .sequence = nonceSequence(operation.op.nonce)}});
    kept = true;
    co_await sender.broadcast(std::move(transaction));
    co_return Outcome{};
  } catch (const std::exception& e) {
    Outcome outcome = failedOutcome(e);
    // Lost before the broadcast: nothing went out.
    if (outcome.sent == Sent::Unknown && !kept) outcome.sent = Sent::Refused;
    co_return outcome;
  }
}

}  // namespace varkesto::state
