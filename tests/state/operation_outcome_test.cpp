// What a submission's failure says of the operation: only a refusal the service words as one is
// believed; every answer that cannot be read leaves the outcome unknown.
#include "state/operation_outcome.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "chain/chain_error.hpp"
#include "platform/http.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

std::shared_ptr<std::exception> bundler(unsigned status, const std::string& body) {
  return std::make_shared<wallet::ServiceError>(
      wallet::service::refusal(wallet::service::kBundlerRejected, status, body));
}

TEST(operation_outcome, what_a_failure_says_table) {
  using Kind = platform::HttpError::Kind;
  struct Case {
    const char* name;
    std::shared_ptr<std::exception> error;
    Sent sent;
    bool bundlerUnavailable;
  } cases[] = {
      {"the bundler's own refusal", bundler(400, R"({"error":{"code":-32500,"message":"AA21"}})"),
       Sent::Refused, false},
      {"the service's refusal", bundler(400, R"({"error":"unknown sender"})"), Sent::Refused,
       false},
      {"no bundler", bundler(400, "eth_sendUserOperation is not supported"), Sent::Refused, true},
      // Sent again on a fresh connection: the first send may be the one the bundler holds.
      {"the bundler's refusal of a second send",
       std::make_shared<wallet::ServiceError>(wallet::service::refusal(
           wallet::service::kBundlerRejected, 400,
           R"({"error":{"code":-32602,"message":"already known"}})", true)),
       Sent::Unknown, false},
      {"no bundler behind a 5xx", bundler(502, R"({"error":{"code":-32601}})"), Sent::Unknown,
       true},
      // An answer cut or replaced on the way says nothing of what the bundler did.
      {"a 400 cut in half", bundler(400, R"({"error":{"code":-325)"), Sent::Unknown, false},
      {"a 400 of another shape", bundler(400, R"({"message":"bad"})"), Sent::Unknown, false},
      {"a 400 page", bundler(400, "<html>Bad Request</html>"), Sent::Unknown, false},
      {"a 500 without the marker", bundler(500, "internal failure"), Sent::Unknown, false},
      {"a 200 cut or of random bytes",
       std::make_shared<wallet::WalletError>("Invalid JSON from the wallet service: cut"),
       Sent::Unknown, false},
      {"no answer", std::make_shared<platform::HttpError>(Kind::NoAnswer, "Failed to fetch"),
       Sent::Unknown, false},
      {"a time limit", std::make_shared<platform::HttpError>(Kind::Timeout, "Failed to fetch"),
       Sent::Unknown, false},
      {"a broadcast without an answer",
       std::make_shared<chain::ChainError>(chain::ChainError::Kind::NoAnswer, "gone"),
       Sent::Unknown, false},
      {"a broadcast the node refused",
       std::make_shared<chain::ChainError>(chain::ChainError::Kind::Rpc, "nonce too low"),
       Sent::Refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    EXPECT_EQ(submissionOutcome(*c.error, refusal), c.sent);
    EXPECT_EQ(refusal, c.error->what());
    Outcome outcome = failedOutcome(*c.error);
    EXPECT_EQ(outcome.sent, c.sent);
    EXPECT_EQ(outcome.bundlerUnavailable, c.bundlerUnavailable);
  }
}

}  // namespace
}  // namespace varkesto::state
