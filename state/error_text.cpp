/*
 * Turns failures of transfers and recoveries into one short sentence for the user, and sorts
 * errors by kind for callers that must choose a next step. An error value is tested first by its
 * type and HTTP status; if neither settles it, its message passes through ordered substring rules,
 * then the service and bundler refusals, and is at last cut to length. The first match wins, so
 * the order of the tests is part of the behaviour. The classifying tests read an error's type and
 * fields instead, and their exception_ptr forms rethrow the error to reach them.
 */
#include "state/error_text.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "wallet/hex.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/units.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

// The EntryPoint's revert reason for a signature that does not validate.
constexpr std::string_view kSignatureRefused = "AA24";
// JSON-RPC "method not found": the service's bundler does not take user operations.
constexpr std::int64_t kMethodNotFound = -32601;
// What the service's bundler endpoint says when it has no bundler behind it.
const std::initializer_list<std::string_view> kNoBundlerMarkers = {"eth_sendUserOperation",
                                                                   "BUNDLER_ERROR"};

// The match is a plain, case-sensitive substring search. A caller that wants to ignore case passes
// text already lowered, as knownRefusal does for its HTML test.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

// The needle list only refers to its array. The static table in friendlyErrorMessage writes the
// lists in place, which keeps the arrays alive as long as the table.
struct Rule {
  std::initializer_list<std::string_view> needles;
  std::string_view sentence;
};

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The HTTP status a failure text names as " (NNN): " (the service) or "status NNN" (the node).
std::optional<std::string> statusIn(std::string_view text) {
  // The whole text is searched for " (" before "status " is tried, so a status in parentheses wins
  // wherever it stands.
  for (std::string_view mark : {" (", "status "}) {
    for (auto at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
      auto digits = text.substr(at + mark.size(), 3);
      // The size test rejects a mark too near the end of the text. A mark without digits, as in "
      // (RPC error", is passed over and the search goes on.
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(digits);
    }
  }
  return std::nullopt;
}

// The answer body after a service failure's "(NNN): ".
std::string_view bodyOf(std::string_view text) {
  auto at = text.find("): ");
  return at == std::string_view::npos ? text : text.substr(at + 3);
}

// The refusal's own words: the "error" or "message" text of a JSON body, else the body.
std::string refusalMessage(std::string_view body) {
  // A body that does not parse becomes a JSON null, which is no object, so the raw body is
  // returned below.
  auto json = platform::tryReadJson(body).value_or(platform::Json());
  if (json.is_object()) {
    for (const char* member : {"error", "message"}) {
      auto it = json.find(member);
      if (it == json.end()) continue;
      if (it->is_string()) return it->get<std::string>();
      // JSON-RPC nests its text: {"error":{"code":-32500,"message":"AA21 ..."}} gives "AA21 ...".
      // An "error" with no usable string lets the loop go on to the top-level "message".
      if (it->is_object() && it->contains("message") && (*it)["message"].is_string())
        return (*it)["message"].get<std::string>();
    }
  }
  return std::string(body);
}

// "try again in N s" in a lock-out refusal.
std::optional<std::string> waitIn(std::string_view text) {
  constexpr std::string_view kMark = "try again in ";
  auto at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  auto start = at + kMark.size(), end = start;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // With no digits after the mark there is no wait to quote, and the caller uses its sentence
  // without a number.
  if (end == start) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

// Recognises refusals by status and wording, most specific first; nullopt lets
// friendlyErrorMessage go on to its fallbacks. The HTML test comes first because an error page can
// hold words such as "code" that the later tests look for.
std::optional<std::string> knownRefusal(std::string_view text) {
  auto status = statusIn(text);
  std::string lower = wallet::lowerCase(text);
  if (containsAny(lower, {"<html", "<!doctype", "<body", "<head"}))
    return status ? "The server answered with an error page (HTTP " + *status +
                        "). Please retry later."
                  : std::string("The server answered with an error page. Please retry later.");
  if (containsAny(text, {kSignatureRefused}))
    return std::string(
        "The signature was refused: a key that signed is not an owner of this "
        "wallet.");
  // An absent status compares unequal to "429", so no separate null check is needed here or for
  // "401".
  if (status == "429" || containsAny(text, {"too many wrong codes"})) {
    auto wait = waitIn(text);
    return wait ? "Too many wrong codes. Try again in " + *wait + " s."
                : std::string("Too many wrong codes. Please wait a few minutes and try again.");
  }
  if (status == "401") {
    // Must precede the "code" test below, which would also match a sentence about a code already
    // used and call it wrong or expired.
    if (containsAny(text, {"already used"}))
      return std::string("This code was already used. Wait for the next code and try again.");
    // rfind with position 0 tests for a prefix: the text must start with the recovery failure's
    // wording, not just contain it.
    if (text.rfind(wallet::service::kRecoverFailed, 0) == 0 || containsAny(lower, {"code"}))
      return std::string("The authenticator code is wrong or expired. Check it and try again.");
    return std::string("The wallet service did not accept this device's credentials.");
  }
  if (text.rfind(wallet::service::kBundlerRejected, 0) == 0) {
    // A known EntryPoint code gives a plain sentence; otherwise the bundler's own words are taken
    // out of the JSON and shortened. AA24 does not get this far, as the signature test above has
    // returned.
    if (auto plain = entryPointCodeText(bodyOf(text)))
      return "The bundler refused the transfer: " + *plain;
    return "The bundler refused the transfer: " + cutText(refusalMessage(bodyOf(text)), 85);
  }
  return std::nullopt;
}

// The bundler endpoint's refusal, or null for any other failure.
const wallet::ServiceError* bundlerRefusal(const std::exception& error) {
  // The pointer refers into the caller's error object, so it is valid only while that error lives.
  auto* refusal = dynamic_cast<const wallet::ServiceError*>(&error);
  return refusal && refusal->request() == wallet::service::kBundlerRejected ? refusal : nullptr;
}

// Rethrows the stored exception to recover its type and runs the test inside the handler. A null
// pointer throws nothing and, like an exception of a foreign type, ends in false.
template <class Test>
bool testCaught(std::exception_ptr error, Test test) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return test(e);
  } catch (...) {
  }
  return false;
}

struct EntryPointCode {
  std::string_view code;
  std::string_view sentence;
};

// The EntryPoint v0.6 codes an operation of this wallet can meet: AA1x creation, AA2x the
// account, AA3x a paymaster, AA4x validation gas, AA5x after the call.
constexpr EntryPointCode kEntryPointCodes[] = {
    {"AA10", "The wallet's account already exists, so it cannot be created again."},
    {"AA13", "The wallet's account could not be created."},
    {"AA14", "The wallet's account could not be created at its address."},
    {"AA15", "The wallet's account could not be created at its address."},
    {"AA20", "The wallet's account is not on the chain yet."},
    {"AA21",
     "The wallet does not hold enough ETH to pay this transfer's network fee in advance. Send "
     "less or add ETH."},
    {"AA22", "The operation is outside the time it is valid for."},
    {"AA23", "The wallet's account refused the operation when it checked it."},
    {"AA24", "The signature was refused: a key that signed is not an owner of this wallet."},
    {"AA25", "Another operation of this wallet came first. Please try again."},
    {"AA30", "The fee sponsor of this operation is not on the chain."},
    {"AA31", "The fee sponsor of this operation cannot pay the network fee."},
    {"AA32", "The fee sponsor's approval is outside the time it is valid for."},
    {"AA33", "The fee sponsor refused the operation."},
    {"AA34", "The fee sponsor's signature was refused."},
    {"AA40", "Checking the operation needs more gas than it allows."},
    {"AA41", "Checking the operation needs more gas than it allows."},
    {"AA50", "The fee sponsor failed after the transfer."},
    {"AA51", "The network fee paid in advance does not cover the operation's cost."},
};

}  // namespace

std::optional<std::string> entryPointCodeText(std::string_view text) {
  // The position in the text decides, not the order of the table. Advancing by one character
  // handles overlaps: in "AAA21" the first try reads "AAA2", the second "AA21".
  for (auto at = text.find("AA"); at != std::string_view::npos; at = text.find("AA", at + 1)) {
    const std::string_view code = text.substr(at, 4);
    for (const auto& known : kEntryPointCodes)
      if (code == known.code) return std::string(known.sentence);
  }
  return std::nullopt;
}

bool isNetworkFailure(const std::exception& error) {
  auto* http = dynamic_cast<const platform::HttpError*>(&error);
  using Kind = platform::HttpError::Kind;
  return http && (http->kind() == Kind::NoAnswer || http->kind() == Kind::Timeout);
}

bool isNetworkFailure(std::exception_ptr error) {
  return testCaught(error, [](const std::exception& e) { return isNetworkFailure(e); });
}

// The body's markers are tested before the JSON-RPC code, so a body that names one counts as
// unavailable whatever its code. With a code of -32602 and no marker the result is false, even if
// the text mentions -32601.
bool isBundlerUnavailable(const std::exception& error) {
  auto* refusal = bundlerRefusal(error);
  if (!refusal) return false;
  if (containsAny(refusal->body(), kNoBundlerMarkers)) return true;
  // A readable JSON-RPC code decides; a body without one may still name the code in its text.
  return refusal->code() ? *refusal->code() == kMethodNotFound
                         : containsAny(refusal->body(), {std::to_string(kMethodNotFound)});
}

bool isGatewayFailure(const std::exception& error) {
  auto* refusal = bundlerRefusal(error);
  // Integer division keeps the hundreds: 502 / 100 is 5, while 429 / 100 is 4.
  return refusal && refusal->status() / 100 == 5;
}

// Unlike the two tests above, this accepts a refusal from any service request, so a recovery's
// refusal counts too.
bool isSignatureRefusal(const std::exception& error) {
  auto* refusal = dynamic_cast<const wallet::ServiceError*>(&error);
  return refusal && containsAny(refusal->body(), {kSignatureRefused});
}

bool isSignatureRefusal(std::exception_ptr error) {
  return testCaught(error, [](const std::exception& e) { return isSignatureRefusal(e); });
}

std::string smallestUnitText(std::string_view asset, unsigned decimals) {
  // For 6 decimals this joins "0.", five zeros and "1" into 0.000001. Zero decimals is handled
  // apart because decimals - 1 would wrap around as an unsigned value.
  std::string unit = decimals == 0 ? "1" : "0." + std::string(decimals - 1, '0') + "1";
  return "The amount is below the smallest unit of " + std::string(asset) + " (" + unit + " " +
         std::string(asset) + ").";
}

std::string failedOnChainText(std::string_view reason,
                              const std::optional<wallet::Uint256>& feeCharged) {
  std::string text =
      "The transfer failed on chain; the amount was not sent, but the network "
      "charged ";
  text += feeCharged ? wallet::formatUnits(wallet::BigInt(*feeCharged), 18) + " ETH in fees."
                     : "its fee.";
  if (!reason.empty()) text += " Reason: " + std::string(reason);
  return text;
}

// Counts characters by their first bytes, skipping UTF-8 continuation bytes. The limit must be at
// least 3, since limit - 3 is unsigned.
std::string cutText(std::string_view text, std::size_t limit) {
  std::size_t characters = 0, cutAt = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isContinuationByte(text[i])) continue;
    // Remembers the byte where the dots would go. With a limit of 85 that is the start of the 83rd
    // character, so 82 are kept, but the cut happens only once an 86th is seen.
    if (characters == limit - 3) cutAt = i;
    if (++characters > limit) return std::string(text.substr(0, cutAt)) + "...";
  }
  return std::string(text);
}

std::string nodeReason(std::string_view text) {
  // Each marker cuts what the previous one left, so the result ends before whichever stands first
  // in the text.
  for (std::string_view end : {" (RPC error", " Request body:"}) {
    auto at = text.find(end);
    if (at != std::string_view::npos) text = text.substr(0, at);
  }
  return cutText(text, 85);
}

// These broad rules run before knownRefusal, so a bundler refusal reading "AA25 invalid account
// nonce" matches "nonce" and gets the prior-transaction sentence, not the one from the EntryPoint
// table.
std::string friendlyErrorMessage(std::optional<std::string_view> text) {
  if (!text || text->empty()) return "An unexpected error occurred.";
  static const Rule kRules[] = {
      {{"insufficient funds", "exceeds balance", "Insufficient"},
       "Insufficient balance to complete this transfer."},
      {{"Load failed", "Failed to fetch", "NetworkError"}, kNetworkUnreachableText},
      {{"recipient", "isAddress", "invalid address"},
       "Please enter a valid Robinhood Chain recipient address."},
      {{"User rejected", "cancelled"}, "Transaction request cancelled."},
      {{"nonce", "underpriced"}, "A prior transaction is processing. Please retry in a moment."},
  };
  for (const auto& rule : kRules)
    if (containsAny(*text, rule.needles)) return std::string(rule.sentence);
  if (auto sentence = knownRefusal(*text)) return *sentence;
  // Both braces together suggest a raw JSON or object dump, which is replaced by a general
  // sentence instead of being shown.
  if (containsAny(*text, {"{"}) && containsAny(*text, {"}"}))
    return "Network broadcast issue. Please verify recipient address and retry.";
  return cutText(*text, 85);
}

// The type and status tests come first because their sentences depend on facts the message may not
// carry. The 403 counts only for a recovery request; any other 403 is judged by its message.
std::string friendlyErrorMessage(const std::exception& error) {
  auto* refusal = dynamic_cast<const wallet::ServiceError*>(&error);
  if (refusal && refusal->status() == 403 && refusal->request() == wallet::service::kRecoverFailed)
    return std::string(kRecoveryWithout2faText);
  // No answer at all is not a service starting up; a 503 is.
  if (isNetworkFailure(error)) return std::string(kServiceUnreachableText);
  if (refusal && refusal->status() == 503) return std::string(kWarmingUpText);
  std::string_view message = error.what();
  return friendlyErrorMessage(message.empty() ? std::string_view("Error") : message);
}

std::string friendlyErrorMessage(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return friendlyErrorMessage(e);
  } catch (...) {
  }
  // Reached for a null pointer or an exception not derived from std::exception; both give the
  // unexpected-error sentence.
  return friendlyErrorMessage(std::nullopt);
}

// Returns the message untouched by the toast rules, copied into a string so that it outlives the
// exception.
std::string errorText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "";
}

std::string_view amountFormText(std::string_view typed) {
  // The two Unicode spaces are searched as whole UTF-8 sequences. Put into find_first_of, their
  // bytes would match singly, and a euro sign, which also starts with 0xE2, would count as a
  // space. The function does not check the number itself: the caller has already rejected the
  // text.
  const bool space = typed.find_first_of(" \t\n\r\f\v") != std::string_view::npos ||
                     containsAny(typed, {"\xc2\xa0", "\xe2\x80\xaf"});
  return space ? kAmountSpaceText : kAmountFormText;
}

}  // namespace varkesto::state
