/*
 * Checks two separate readings of a failure: the sentence shown to the user, and the class the
 * predicates put it in. friendlyErrorMessage mostly matches the message's words against ordered
 * rows, though an HttpError's kind also counts. The predicates go by the exception's type and
 * fields, so a runtime_error with the very same words belongs to no class. The helpers refusal()
 * and plain() build the two sides of that contrast, and both return the error behind a
 * std::exception pointer, so the functions under test must find the real type themselves.
 */
#include "state/error_text.hpp"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

constexpr const char* kInsufficient = "Insufficient balance to complete this transfer.";
constexpr const char* kWarming = "Co-signer service is warming up. Please retry in a few seconds.";
// A failure text that names no server: the node's, through the chain reader.
constexpr const char* kNoNetwork =
    "The network cannot be reached. Check your connection and try again.";
// Expected for a text that holds both braces, in either order, and that no more specific row
// takes, so raw JSON does not reach the user. A single brace is not enough: "only { here" is shown
// as it is.
constexpr const char* kBroadcast =
    "Network broadcast issue. Please verify recipient address and retry.";

// The order of the rows matters. "nonce too low; Insufficient gas" fits two rows and must give the
// balance sentence, and a fetch failure followed by JSON must give the network sentence, not the
// one for braces. A bundler's reason is cut by itself, before the fixed words are put in front: 90
// letters become 82 and three dots, and the whole sentence may be longer than 85.
TEST(error_text, friendly_error_message_table) {
  // The two sides of the length limit: 85 characters pass unchanged, while 86 become the first 82
  // plus three dots, which is 85 again.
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
      {"Failed to fetch: Connection refused {\"a\":1}", kNoNetwork},
      {"NetworkError when attempting to fetch resource.", kNoNetwork},
      {"Load failed", kNoNetwork},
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
       "The bundler refused the transfer: The wallet does not hold enough ETH to pay this "
       "transfer's network fee in advance. Send less or add ETH."},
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
  // A missing text reads like an empty one.
  EXPECT_EQ(friendlyErrorMessage(std::nullopt), "An unexpected error occurred.");
}

TEST(error_text, error_values_use_their_message_or_their_generic_name) {
  // An exception with an empty message gives "Error", unlike the empty plain text, which gives "An
  // unexpected error occurred."
  EXPECT_EQ(friendlyErrorMessage(std::runtime_error("")), "Error");
  EXPECT_EQ(friendlyErrorMessage(std::runtime_error("Load failed")), kNoNetwork);
  EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("x"))), "x");
  // A thrown value that is not a std::exception has no message to read, so the result is empty, as
  // it is for a null pointer; neither may throw.
  EXPECT_EQ(errorText(std::make_exception_ptr(42)), "");
  EXPECT_EQ(errorText(nullptr), "");
}

// No answer from the service is said as such; only its 503 is a service starting up.
TEST(error_text, an_unreachable_service_is_not_warming_up) {
  using platform::HttpError;
  // Differs from kNoNetwork, which the same "Failed to fetch" words give as plain text. The
  // HttpError type is what lets the sentence name the co-signer.
  const std::string unreachable =
      "The co-signer service cannot be reached. Check your connection and try again.";
  EXPECT_EQ(friendlyErrorMessage(HttpError(HttpError::Kind::NoAnswer, "Failed to fetch: refused")),
            unreachable);
  EXPECT_EQ(friendlyErrorMessage(HttpError(HttpError::Kind::Timeout, "Failed to fetch: timed out")),
            unreachable);
  // The body says nothing about warming up, so the sentence has to come from the request and its
  // status 503.
  EXPECT_EQ(friendlyErrorMessage(
                wallet::service::refusal(wallet::service::kCosignFailed, 503, "starting")),
            kWarming);
}

// The limit counts code points and includes the three dots. Seven emoji of four bytes each, at
// limit 6, keep three and add the dots; six two-byte letters fit whole although they take 12
// bytes.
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
  // Only the node's own words stay; the RPC code, the data and the request body after them are
  // dropped.
  EXPECT_EQ(nodeReason("execution reverted: no (RPC error 3) Data: \"0x\" Request body: {}"),
            "execution reverted: no");
}

TEST(error_text, refusal_sentences) {
  // The second argument is the number of decimals: 6 gives 0.000001, written without an exponent.
  EXPECT_EQ(smallestUnitText("USDG", 6),
            "The amount is below the smallest unit of USDG (0.000001 USDG).");
}

// A refusal as the service client throws it.
std::shared_ptr<std::exception> refusal(std::string_view request, unsigned status,
                                        std::string body) {
  // The object is made as a ServiceError and only the pointer is converted, so the status and body
  // survive. Copying it into a std::exception would slice them off and leave the predicates
  // nothing to read.
  return std::make_shared<wallet::ServiceError>(
      wallet::service::refusal(request, status, std::move(body)));
}

// The counterpart of refusal(): the same words can be given, but with no type or fields behind
// them.
std::shared_ptr<std::exception> plain(std::string text) {
  return std::make_shared<std::runtime_error>(std::move(text));
}

// Both the request and the status must fit. A 401 to the recovery request keeps its own sentence,
// and so does a 403 to the co-signing request with the identical body.
TEST(error_text, a_recovery_without_2fa_has_its_own_sentence) {
  using wallet::service::kCosignFailed;
  using wallet::service::kRecoverFailed;
  const std::string body = R"({"error":"two-factor recovery is not set up for this wallet"})";
  struct Case {
    std::shared_ptr<std::exception> error;
    bool own;
  } cases[] = {
      {refusal(kRecoverFailed, 403, body), true},
      {refusal(kRecoverFailed, 401, R"({"error":"invalid code"})"), false},
      {refusal(kCosignFailed, 403, body), false},  // another request's 403 is not about recovery
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error->what());
    // Compares the two truth values, so the false rows also prove that the sentence does not
    // appear where it does not belong.
    EXPECT_EQ(friendlyErrorMessage(*c.error) == kRecoveryWithout2faText, c.own);
  }
}

// The four flags are independent, so one failure can set several. A bundler's 502 with code -32601
// is both unavailable and a gateway failure, while its 400 with the same code is only unavailable.
TEST(error_text, failures_are_classified_by_type_and_fields) {
  using wallet::service::kBundlerRejected;
  using wallet::service::kCosignFailed;
  using wallet::service::kRecoverFailed;
  using Kind = platform::HttpError::Kind;
  // Here the error is an object with a code and a message. Other rows give it as a bare string, or
  // as a body that is not JSON, and AA24 must be found in all three.
  const std::string aa24 = R"({"error":{"code":-32500,"message":"AA24 signature error"}})";
  // A code that can be read outranks the same digits in the text: -32500 with the message "-32601"
  // is not unavailable, but the plain body "code -32601" is. The service's own markers count
  // beside any code, as the row with -32000 and BUNDLER_ERROR shows.
  struct Case {
    std::shared_ptr<std::exception> error;
    bool network, unavailable, gateway, signature;
  } cases[] = {
      // A 5xx of the bundler endpoint may hide an acceptance; of another request it does not.
      {refusal(kBundlerRejected, 503, "internal failure"), false, false, true, false},
      {refusal(kBundlerRejected, 500, "<html>Bad gateway</html>"), false, false, true, false},
      {refusal(kCosignFailed, 500, "internal failure"), false, false, false, false},
      // The JSON-RPC code decides where the body has one.
      {refusal(kBundlerRejected, 400, R"({"error":{"code":-32601,"message":"Method not found"}})"),
       false, true, false, false},
      {refusal(kBundlerRejected, 502, R"({"error":{"code":-32601}})"), false, true, true, false},
      {refusal(kBundlerRejected, 400, R"({"error":{"code":-32500,"message":"-32601"}})"), false,
       false, false, false},
      // The service's own markers, in any body; case-sensitive.
      {refusal(kBundlerRejected, 500, "BUNDLER_ERROR: no bundler"), false, true, true, false},
      {refusal(kBundlerRejected, 400, R"({"error":{"code":-32000,"message":"BUNDLER_ERROR"}})"),
       false, true, false, false},
      {refusal(kBundlerRejected, 400, "eth_sendUserOperation is not supported"), false, true, false,
       false},
      {refusal(kBundlerRejected, 400, "bundler_error"), false, false, false, false},
      {refusal(kBundlerRejected, 400, "code -32601"), false, true, false, false},
      {refusal(kCosignFailed, 401, "BUNDLER_ERROR"), false, false, false, false},
      // A cut body has no code to read: its text still counts.
      {refusal(kBundlerRejected, 400, R"({"error":{"code":-32601,"mess)"), false, true, false,
       false},
      {refusal(kBundlerRejected, 502, R"({"error":{"code":-32500,"message":"AA)"), false, false,
       true, false},
      // The EntryPoint's signature error, from the bundler or the recovery's co-signer.
      {refusal(kBundlerRejected, 400, aa24), false, false, false, true},
      {refusal(kBundlerRejected, 400, R"({"error":"AA24 signature error"})"), false, false, false,
       true},
      {refusal(kRecoverFailed, 400, "AA24"), false, false, false, true},
      {refusal(kBundlerRejected, 400, R"({"error":"AA25 invalid account nonce"})"), false, false,
       false, false},
      // No answer at all; an answer over the limit did come.
      {std::make_shared<platform::HttpError>(Kind::NoAnswer, "Failed to fetch: refused"), true,
       false, false, false},
      {std::make_shared<platform::HttpError>(Kind::Timeout, "Failed to fetch: no answer"), true,
       false, false, false},
      {std::make_shared<platform::HttpError>(Kind::BodyTooLarge, "Response body exceeds 1 bytes"),
       false, false, false, false},
      // A message alone says nothing, however it reads.
      {plain("Failed to fetch: refused"), false, false, false, false},
      {plain("Bundler rejected UserOp (500): BUNDLER_ERROR AA24 -32601"), false, false, false,
       false},
      {std::make_shared<wallet::WalletError>("Bundler rejected UserOp (503): AA24"), false, false,
       false, false},
  };
  for (const auto& c : cases) {
    // Names the row by its message when one of the four checks fails.
    SCOPED_TRACE(c.error->what());
    EXPECT_EQ(isNetworkFailure(*c.error), c.network);
    EXPECT_EQ(isBundlerUnavailable(*c.error), c.unavailable);
    EXPECT_EQ(isGatewayFailure(*c.error), c.gateway);
    EXPECT_EQ(isSignatureRefusal(*c.error), c.signature);
  }
}

// Covers the overloads that take an exception_ptr, as a catch-all handler would hold it; they must
// agree with those that take the exception itself.
TEST(error_text, caught_failures_are_classified_alike) {
  // Taking the error by value with `auto` keeps its exact type, because make_exception_ptr stores
  // a copy of the static type it is given. A std::exception parameter would lose the HttpError or
  // the refusal.
  auto caught = [](auto error) { return std::make_exception_ptr(error); };
  EXPECT_TRUE(isNetworkFailure(
      caught(platform::HttpError(platform::HttpError::Kind::NoAnswer, "Failed to fetch: x"))));
  EXPECT_FALSE(isNetworkFailure(caught(std::runtime_error("Failed to fetch: x"))));
  EXPECT_TRUE(isSignatureRefusal(
      caught(wallet::service::refusal(wallet::service::kBundlerRejected, 400, "AA24"))));
  EXPECT_FALSE(isSignatureRefusal(caught(std::runtime_error("AA24"))));
  // A null pointer must be answered without rethrowing it, since std::rethrow_exception requires a
  // non-null one. The int shows that a value outside std::exception is caught too, and belongs to
  // neither class.
  for (auto none : {std::exception_ptr(), caught(42)}) {
    EXPECT_FALSE(isNetworkFailure(none));
    EXPECT_FALSE(isSignatureRefusal(none));
  }
}

TEST(error_text, a_refusal_keeps_the_sentence_of_its_text) {
  // The toast reads the message, which stays the row's text.
  auto error = wallet::service::refusal(wallet::service::kBundlerRejected, 400,
                                        R"({"error":"AA24 signature error"})");
  // The message is the request's words, the status in brackets, then the body unchanged. The rows
  // of friendlyErrorMessage match on this layout, so changing it would change the sentences shown.
  EXPECT_EQ(std::string(error.what()),
            R"(Bundler rejected UserOp (400): {"error":"AA24 signature error"})");
  EXPECT_EQ(friendlyErrorMessage(error),
            "The signature was refused: a key that signed is not an owner of this wallet.");
}

}  // namespace
}  // namespace varkesto::state
