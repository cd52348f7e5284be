#pragma once
// The one short sentence an error toast shows, the sentences of the known refusals, and the
// markers the flows search for.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace varkesto::state {

/// The Send form's refusals.
inline constexpr std::string_view kZeroRecipientText =
    "The zero address cannot receive transfers: anything sent there is lost for good.";
inline constexpr std::string_view kOwnRecipientText =
    "This is your own wallet address. Enter the address you want to send to.";
inline constexpr std::string_view kAmountFormText =
    "Enter the amount in digits with an optional decimal point, such as 1.5.";

/// A recovery whose Shard C signature the EntryPoint refused (AA24).
inline constexpr std::string_view kShardCNotOwnerText =
    "This Shard C key does not belong to this wallet.";
/// A transfer from a device whose key was replaced by a recovery elsewhere.
inline constexpr std::string_view kShardAReplacedText =
    "This computer's key is no longer an owner of this wallet: it was recovered on another "
    "device. Recover it here with Shard C to send from this computer.";
/// The direct transaction's refusal when the device key has no ETH to pay for it.
inline constexpr std::string_view kDeviceKeyUnfundedText =
    "The bundler is unavailable, and this computer's device key holds no ETH to send the "
    "transfer directly.";

/// "The amount is below the smallest unit of {asset} (0.000001 {asset})." for `decimals`.
std::string smallestUnitText(std::string_view asset, unsigned decimals);

/// The toast sentence for an error text: "An unexpected error occurred." for an absent or empty
/// text; else the first matching rule (insufficient balance, warming up, recipient, cancelled,
/// prior transaction); else a known refusal (an HTML error page by its status, the EntryPoint's
/// AA24 signature error, too many wrong codes with the wait, a wrong or reused code, a refused
/// credential, the bundler's own message shortened); else a "{"/"}" broadcast issue; else the
/// text cut after 82 characters (never inside a UTF-8 sequence) and "..." when it is over 85
/// characters; else the text itself. Case-sensitive; never throws.
std::string friendlyErrorMessage(std::optional<std::string_view> text);

/// The same for an error value: its message, or its generic name "Error" when the message is empty.
std::string friendlyErrorMessage(const std::exception& error);

/// The same for a caught failure; one that is not a std::exception counts as absent.
std::string friendlyErrorMessage(std::exception_ptr error);

/// The message an error carries ("" when it has none); used for the marker tests below.
std::string errorText(std::exception_ptr error);

/// The node's own reason in a chain error text (before its code and the request), cut to 85
/// characters.
std::string nodeReason(std::string_view text);

/// `text` cut to at most `limit` characters (code points), with "..." in place of the last
/// three when it is longer. Never splits a UTF-8 sequence.
std::string cutText(std::string_view text, std::size_t limit);

/// True when the text contains "Load failed", "Failed to fetch" or "NetworkError": the request
/// got no HTTP answer at all.
bool isNetworkFailure(std::string_view text);

/// True when a bundler refusal contains "eth_sendUserOperation", "BUNDLER_ERROR" or "-32601": the
/// transfer goes out as a direct transaction instead.
bool isBundlerUnavailable(std::string_view text);

/// True when the EntryPoint refused the operation's signature ("AA24").
bool isSignatureRefusal(std::string_view text);

}  // namespace varkesto::state
