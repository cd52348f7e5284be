#pragma once
// The one short sentence an error toast shows, and the markers the flows search for.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace varkesto::state {

/// The toast sentence for an error text: "An unexpected error occurred." for an absent or empty
/// text; else the first matching rule (insufficient balance, warming up, recipient, cancelled,
/// prior transaction, a "{"/"}" broadcast issue); else the text cut to 82 characters and "..."
/// when it is over 85 characters; else the text itself. Case-sensitive; never throws.
std::string friendlyErrorMessage(std::optional<std::string_view> text);

/// The same for an error value: its message, or its generic name "Error" when the message is empty.
std::string friendlyErrorMessage(const std::exception& error);

/// The same for a caught failure; one that is not a std::exception counts as absent.
std::string friendlyErrorMessage(std::exception_ptr error);

/// The message an error carries ("" when it has none); used for the marker tests below.
std::string errorText(std::exception_ptr error);

/// True when the text contains "Load failed", "Failed to fetch" or "NetworkError": the request
/// got no HTTP answer at all.
bool isNetworkFailure(std::string_view text);

/// True when a bundler refusal contains "eth_sendUserOperation", "BUNDLER_ERROR" or "-32601": the
/// transfer goes out as a direct transaction instead.
bool isBundlerUnavailable(std::string_view text);

}  // namespace varkesto::state
