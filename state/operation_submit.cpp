/*
 * Sends a signed operation through the bundler or straight to the EntryPoint, and turns the result
 * into an Outcome. Both routes hand the operation's hash, sender, nonce key and sequence to keep
 * before the irreversible request. From then on a lost answer counts as Unknown, since the
 * operation may have gone out.
 */
#include "state/operation_submit.hpp"

#include <cstdio>

#include "chain/direct_sender.hpp"
#include "state/nonce_choice.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {

platform::Task<Outcome> submitToBundler(const OperationContext& context,
                                        PreparedOperation operation, std::string apiUrl,
                                        Keep keep) {
  // The signed operation is serialized here, before op is moved into the request below. This runs
  // outside a try, so it relies on Keep's rule of not failing.
  keep({.hash = operation.hash,
        .what = TrackedOperation{.sender = operation.op.sender,
                                 .nonceKey = nonceKey(operation.op.nonce),
                                 .sequence = nonceSequence(operation.op.nonce),
                                 .signedOp = wallet::toWireUserOp(operation.op).dump()}});
  co_return co_await resubmitToBundler(context, std::move(operation.op), operation.hash,
                                       operation.entryPoint, std::move(apiUrl));
}

platform::Task<Outcome> resubmitToBundler(const OperationContext& context, wallet::UserOperation op,
                                          std::string hash, std::string entryPoint,
                                          std::string apiUrl) {
  try {
    wallet::SubmitRequest submit{
        .userOp = std::move(op), .entryPoint = std::move(entryPoint), .apiUrl = std::move(apiUrl)};
    auto answer = co_await wallet::submitUserOp(std::move(submit), context.serviceUrl);
    // Only the operation's own hash says the bundler took this operation; an answer of another
    // shape says nothing either way.
    auto it = answer.is_object() ? answer.find("userOpHash") : answer.end();
    // An answer that is not an object gives end() and falls through to Unknown. Case is ignored,
    // so 0xAB matches 0xab.
    if (it != answer.end() && it->is_string() &&
        wallet::lowerCase(it->get<std::string>()) == wallet::lowerCase(hash))
      co_return Outcome{};
    // The replace handler stops invalid UTF-8 in the answer from making dump throw; the log line
    // takes at most 200 bytes of it.
    std::string got = answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fprintf(stderr, "Send transaction error: the bundler answered %s for %s\n",
                 got.substr(0, 200).c_str(), hash.c_str());
    // No exception was caught here, so error stays null although the outcome is not Accepted; sent
    // is what tells them apart.
    co_return Outcome{.sent = Sent::Unknown, .refusal = "The bundler's answer could not be read."};
  } catch (const std::exception& e) {
    co_return failedOutcome(e);
  }
}

platform::Task<Outcome> submitDirect(const OperationContext& context, DirectTransfer transfer,
                                     Keep keep) {
  chain::DirectSender sender(transfer.deviceKey, context.transport);
  // Refers into transfer, which the coroutine holds by value until it ends.
  const PreparedOperation& operation = transfer.operation;
  bool kept = false;
  try {
    // Signing comes before keep, so a failure here leaves no record of an operation that never
    // left.
    chain::SignedTransaction transaction =
        co_await sender.signHandleOps(operation.entryPoint, operation.op);
    keep({.hash = operation.hash,
          .what = TrackedOperation{.sender = operation.op.sender,
                                   .nonceKey = nonceKey(operation.op.nonce),
                                   .sequence = nonceSequence(operation.op.nonce)}});
    // Marks the point after which a failure may hide a broadcast that was accepted.
    kept = true;
    co_await sender.broadcast(std::move(transaction));
    co_return Outcome{};
  } catch (const std::exception& e) {
    // The same NoAnswer error reads differently by stage: thrown while signing, it starts as
    // Unknown and becomes Refused; thrown by the broadcast, it stays Unknown.
    Outcome outcome = failedOutcome(e);
    // Lost before the broadcast: nothing went out.
    if (outcome.sent == Sent::Unknown && !kept) outcome.sent = Sent::Refused;
    co_return outcome;
  }
}

}  // namespace varkesto::state
