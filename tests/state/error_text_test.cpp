#include "state/error_text.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace varkesto::state {
namespace {

constexpr const char* kInsufficient = "Insufficient balance to complete this transfer.";
constexpr const char* kWarming = "Co-signer service is warming up. Please retry in a few seconds.";
constexpr const char* kBroadcast =
    "Network broadcast issue. Please verify recipient address and retry.";

TEST(error_text, friendly_error_message_table) {
  std::string s85(85, 'x'), s86(86, 'y');
  struct Case {
    std::string text;
    std::string sentence;
  } cases[] = {
      {"", "An unexpected error occurred."},
      {"nonce too low; Insufficient gas", kInsufficient},  // the earlier row wins
      {"insufficient funds for gas * price + value", kInsufficient},
      {"transfer amount exceeds balance", kInsufficient},
      {"INSUFFICIENT FUNDS", "INSUFFICIENT FUNDS"},  // case-sensitive
      {"Failed to fetch: Connection refused {\"a\":1}", kWarming},
      {"NetworkError when attempting to fetch resource.", kWarming},
      {"Load failed", kWarming},
      {"bad recipient", "Please enter a valid Robinhood Chain recipient address."},
      {"isAddress failed", "Please enter a valid Robinhood Chain recipient address."},
      {"User rejected the request.", "Transaction request cancelled."},
      {"request cancelled", "Transaction request cancelled."},
      {"AA25 invalid account nonce",
       "A prior transaction is processing. Please retry in a moment."},
      {"replacement transaction underpriced",
       "A prior transaction is processing. Please retry in a moment."},
      {"Co-signer failed (500): {\"error\":\"boom\"}", kBroadcast},
      {"} then {", kBroadcast},
      {"only { here", "only { here"},
      {s85, s85},
      {s86, std::string(82, 'y') + "..."},
      {"Value `1,5` is not a valid decimal number.", "Value `1,5` is not a valid decimal number."},
  };
  for (const auto& c : cases) EXPECT_EQ(friendlyErrorMessage(c.text), c.sentence) << c.text;
  EXPECT_EQ(friendlyErrorMessage(std::nullopt), "An unexpected error occurred.");
}

TEST(error_text, error_values_use_their_message_or_their_generic_name) {
  EXPECT_EQ(friendlyErrorMessage(std::runtime_error("")), "Error");
  EXPECT_EQ(friendlyErrorMessage(std::runtime_error("Load failed")), kWarming);
  EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("x"))), "x");
  EXPECT_EQ(errorText(std::make_exception_ptr(42)), "");
  EXPECT_EQ(errorText(nullptr), "");
}

TEST(error_text, markers) {
  EXPECT_TRUE(isNetworkFailure("Failed to fetch: timed out"));
  EXPECT_FALSE(isNetworkFailure("failed to fetch"));
  for (const char* text : {"eth_sendUserOperation failed", "x BUNDLER_ERROR", "code -32601"})
    EXPECT_TRUE(isBundlerUnavailable(text)) << text;
  EXPECT_FALSE(isBundlerUnavailable("Bundler failed (500): internal"));
  EXPECT_FALSE(isBundlerUnavailable("bundler_error"));
}

}  // namespace
}  // namespace varkesto::state
