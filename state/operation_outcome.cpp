#include "state/operation_outcome.hpp"

#include "chain/chain_error.hpp"
#include "platform/json_reading.hpp"
#include "state/error_text.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

// The body of a refusal as the service words one: a JSON object whose "error" is an object or
// a text. A cut, garbled or foreign body is no refusal at all.
bool readsAsRefusal(const wallet::ServiceError& error) {
  if (error.code()) return true;
  auto body = platform::tryReadJson(error.body());
  if (!body || !body->is_object()) return false;
  auto member = body->find("error");
  return member != body->end() && (member->is_object() || member->is_string());
}

}  // namespace

Sent submissionOutcome(const std::exception& error, std::string& refusal) {
  refusal = error.what();
  if (auto* chain = dynamic_cast<const chain::ChainError*>(&error)) {
    // eth_sendRawTransaction is sent once: no answer, or a server error, may hide an accepted
    // broadcast.
    using Kind = chain::ChainError::Kind;
    return chain->kind() == Kind::NoAnswer || chain->kind() == Kind::Http ? Sent::Unknown
                                                                          : Sent::Refused;
  }
  // Believed as a refusal only when it is readable as one: a 4xx of the bundler endpoint whose
  // body is the service's refusal, {"error": the bundler's JSON-RPC error (its validation: AA21,
  // AA25, a fee too low) or the service's own text}, or its word that it has no bundler. The user
  // is told "Not sent" on it; the record is still watched until the chain uses the nonce, so a
  // refusal that was not true still ends confirmed. Everything else says nothing of what the
  // bundler did: no answer, a time limit, a 5xx, a 4xx without the bundler's words, a 2xx that is
  // cut, not JSON or of another shape.
  // A refusal of a second send (the kept connection closed as the first went) may only say the
  // bundler already holds the first.
  auto* service = dynamic_cast<const wallet::ServiceError*>(&error);
  if (service && !service->resent() && service->status() / 100 == 4 &&
      (readsAsRefusal(*service) || isBundlerUnavailable(error)))
    return Sent::Refused;
  return Sent::Unknown;
}

Outcome failedOutcome(const std::exception& error) {
  Outcome outcome{.error = std::current_exception()};
  outcome.sent = submissionOutcome(error, outcome.refusal);
  outcome.bundlerUnavailable = isBundlerUnavailable(error);
  return outcome;
}

}  // namespace varkesto::state
