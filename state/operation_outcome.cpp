#include "state/operation_outcome.hpp"

#include "chain/chain_error.hpp"
#include "platform/http.hpp"
#include "state/error_text.hpp"

namespace varkesto::state {

Sent submissionOutcome(const std::exception& error, std::string& refusal) {
  refusal = error.what();
  if (auto* chain = dynamic_cast<const chain::ChainError*>(&error)) {
    // eth_sendRawTransaction is sent once: no answer, or a server error, may hide an accepted
    // broadcast.
    using Kind = chain::ChainError::Kind;
    return chain->kind() == Kind::NoAnswer || chain->kind() == Kind::Http ? Sent::Unknown
                                                                          : Sent::Refused;
  }
  // A time limit or a dropped connection says nothing about what the bundler did; neither does
  // a 5xx of the service in front of it.
  if (dynamic_cast<const platform::HttpError*>(&error) || isGatewayFailure(error))
    return Sent::Unknown;
  return Sent::Refused;
}

Outcome failedOutcome(const std::exception& error) {
  Outcome outcome{.error = std::current_exception()};
  outcome.sent = submissionOutcome(error, outcome.refusal);
  outcome.bundlerUnavailable = isBundlerUnavailable(error);
  return outcome;
}

}  // namespace varkesto::state
