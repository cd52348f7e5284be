#pragma once
// The last step of a signed operation: what its submission says. Only the chain settles it
// later (state/transfer_tracking.cpp); this says what may be believed meanwhile.
#include <exception>
#include <string>

namespace varkesto::state {

/// What a submission's answer or failure says of the operation.
enum class Sent {
  Accepted,  ///< the route took it
  Unknown,   ///< the answer was lost: it may have gone out
  Refused,   ///< it did not go out
};

/// A submission's outcome.
struct Outcome {
  Sent sent = Sent::Accepted;
  /// The service says its bundler is not there (state/error_text.hpp isBundlerUnavailable): a
  /// transfer then goes the direct route. `sent` still says what the failure tells.
  bool bundlerUnavailable = false;
  std::string refusal{};       ///< the failure's text; empty when accepted
  std::exception_ptr error{};  ///< the failure itself; null when accepted
};

/// What the failure of a submission says: a chain error is unknown only when no answer came or
/// a server error hid it; of the bundler route, only a 4xx ServiceError whose body is
/// {"error": object or text} (or has a JSON-RPC code), or one isBundlerUnavailable, is refused;
/// anything else (no answer, a time limit, a 5xx, a body that cannot be read) is unknown. Sets
/// `refusal` to the failure's text.
Sent submissionOutcome(const std::exception& error, std::string& refusal);

/// The outcome of a submission that failed with `error`; called inside the handler that caught
/// it (the outcome keeps std::current_exception()).
Outcome failedOutcome(const std::exception& error);

}  // namespace varkesto::state
