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
      // The known refusals name their cause.
      {"Recovery co-signing failed (401): {\"error\":\"invalid code\"}",
       "The authenticator code is wrong or expired. Check it and try again."},
      {"Recovery co-signing failed (401): {\"error\":\"code already used; wait for the next one\"}",
       "This code was already used. Wait for the next code and try again."},
      {"Recovery co-signing failed (429): {\"error\":\"too many wrong codes; try again in 287 s\"}",
       "Too many wrong codes. Try again in 287 s."},
      {"Recovery co-signing failed (429): {}",
       "Too many wrong codes. Please wait a few minutes and try again."},
      {"Co-signer failed (401): {\"error\":\"missing or invalid api key\"}",
       "The wallet service did not accept this device's credentials."},
      {"Bundler rejected UserOp (400): {\"error\":\"AA24 signature error\"}",
       "The signature was refused: a key that signed is not an owner of this wallet."},
      {"Bundler rejected UserOp (400): {\"error\":\"AA21 didn't pay prefund\"}",
       "The bundler refused the transfer: AA21 didn't pay prefund"},
      {"Bundler rejected UserOp (400): {\"error\":{\"code\":-32500,\"message\":\"" +
           std::string(90, 'm') + "\"}}",
       "The bundler refused the transfer: " + std::string(82, 'm') + "..."},
      {"Bundler rejected UserOp (502): <!DOCTYPE html><html><body>Bad gateway</body></html>",
       "The server answered with an error page (HTTP 502). Please retry later."},
      {"HTTP request failed with status 503: <HTML><HEAD>x</HEAD></HTML> Request body: {}",
       "The server answered with an error page (HTTP 503). Please retry later."},
      // The cut counts characters, never bytes.
      {std::string(84, 'x') + "\u00e9", std::string(84, 'x') + "\u00e9"},
      {"\u20ac" + std::string(85, 'x'), "\u20ac" + std::string(81, 'x') + "..."},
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

TEST(error_text, cut_keeps_whole_utf8_sequences) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abc..."},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 6, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 6,
       "\U0001F600\U0001F600\U0001F600..."},
  };
  for (const auto& c : cases) EXPECT_EQ(cutText(c.text, c.limit), c.cut) << c.text;
  EXPECT_EQ(nodeReason("execution reverted: no (RPC error 3) Data: \"0x\" Request body: {}"),
            "execution reverted: no");
}

TEST(error_text, refusal_sentences) {
  EXPECT_EQ(smallestUnitText("USDG", 6),
            "The amount is below the smallest unit of USDG (0.000001 USDG).");
  EXPECT_TRUE(isSignatureRefusal("Bundler rejected UserOp (400): AA24 signature error"));
  EXPECT_FALSE(isSignatureRefusal("AA25 invalid account nonce"));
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
