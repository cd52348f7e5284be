#include "state/error_text.hpp"

#include <initializer_list>

namespace varkesto::state {
namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

struct Rule {
  std::initializer_list<std::string_view> needles;
  std::string_view sentence;
};

}  // namespace

bool isNetworkFailure(std::string_view text) {
  return containsAny(text, {"Load failed", "Failed to fetch", "NetworkError"});
}

bool isBundlerUnavailable(std::string_view text) {
  return containsAny(text, {"eth_sendUserOperation", "BUNDLER_ERROR", "-32601"});
}

std::string friendlyErrorMessage(std::optional<std::string_view> text) {
  if (!text || text->empty()) return "An unexpected error occurred.";
  static const Rule kRules[] = {
      {{"insufficient funds", "exceeds balance", "Insufficient"},
       "Insufficient balance to complete this transfer."},
      {{"Load failed", "Failed to fetch", "NetworkError"},
       "Co-signer service is warming up. Please retry in a few seconds."},
      {{"recipient", "isAddress", "invalid address"},
       "Please enter a valid Robinhood Chain recipient address."},
      {{"User rejected", "cancelled"}, "Transaction request cancelled."},
      {{"nonce", "underpriced"}, "A prior transaction is processing. Please retry in a moment."},
  };
  for (const auto& rule : kRules)
    if (containsAny(*text, rule.needles)) return std::string(rule.sentence);
  if (containsAny(*text, {"{"}) && containsAny(*text, {"}"}))
    return "Network broadcast issue. Please verify recipient address and retry.";
  if (text->size() > 85) return std::string(text->substr(0, 82)) + "...";
  return std::string(*text);
}

std::string friendlyErrorMessage(const std::exception& error) {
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
  return friendlyErrorMessage(std::nullopt);
}

std::string errorText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "";
}

}  // namespace varkesto::state
