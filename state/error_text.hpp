#pragma once
// The one short sentence an error toast shows, the sentences of the known refusals, and what
// kind of failure an error is, read from its type and fields.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "wallet/uint256.hpp"

namespace varkesto::state {

/// The Send form's refusals.
inline constexpr std::string_view kZeroRecipientText =
    "The zero address cannot receive transfers: anything sent there is lost for good.";
inline constexpr std::string_view kOwnRecipientText =
    "This is your own wallet address. Enter the address you want to send to.";
/// 40 hex digits whose mixed case is not their EIP-55 checksum: a letter was likely mistyped.
inline constexpr std::string_view kRecipientChecksumText =
    "The address's checksum (its mix of capital and small letters) does not match. Check it for "
    "a mistyped character.";
inline constexpr std::string_view kAmountFormText =
    "Enter the amount in digits with an optional decimal point, such as 1.5.";
inline constexpr std::string_view kAmountSpaceText =
    "Enter the amount without spaces, such as 1500.5.";
/// The refusal of an amount that is no decimal number: kAmountSpaceText when it holds a space
/// (ASCII white space, U+00A0, U+202F: "1 5" is never read as 15), else kAmountFormText.
std::string_view amountFormText(std::string_view typed);

/// The Send form with as many transfers pending as a bundler keeps of one account.
inline constexpr std::string_view kFourPendingText =
    "Four transfers are still pending. Wait until one of them is confirmed.";

/// The wallet service answered 503: it is starting and will answer soon.
inline constexpr std::string_view kWarmingUpText =
    "Co-signer service is warming up. Please retry in a few seconds.";
/// No answer from the wallet service at all (refused, dropped, timed out).
inline constexpr std::string_view kServiceUnreachableText =
    "The co-signer service cannot be reached. Check your connection and try again.";
/// No answer from a server the error does not name (the chain's node).
inline constexpr std::string_view kNetworkUnreachableText =
    "The network cannot be reached. Check your connection and try again.";

/// A recovery whose Shard C signature the EntryPoint refused (AA24).
inline constexpr std::string_view kShardCNotOwnerText =
    "This Shard C key does not belong to this wallet.";
/// The service's 403 to a recovery of a wallet whose two-factor recovery was never set up.
inline constexpr std::string_view kRecoveryWithout2faText =
    "This wallet has no two-factor recovery set up, so the wallet service cannot co-sign a "
    "recovery with Shard C. With this computer's key and Shard C the funds can still be moved "
    "(Emergency Transfer, or the exit kit's steps).";
/// A transfer from a device whose key was replaced by a recovery elsewhere.
inline constexpr std::string_view kShardAReplacedText =
    "This computer's key is no longer an owner of this wallet: it was recovered on another "
    "device. Recover it here with Shard C to send from this computer.";
/// The direct transaction's refusal when the device key has no ETH to pay for it.
inline constexpr std::string_view kDeviceKeyUnfundedText =
    "The bundler is unavailable, and this computer's device key holds no ETH to send the "
    "transfer directly.";

/// The plain sentence for the EntryPoint code ("AA10" to "AA51", e.g. "AA21 didn't pay prefund")
/// that `text` names first; nullopt when it names none the table knows. The code itself is for
/// stderr, never for the toast.
std::optional<std::string> entryPointCodeText(std::string_view text);

/// "The amount is below the smallest unit of {asset} (0.000001 {asset})." for `decimals`.
std::string smallestUnitText(std::string_view asset, unsigned decimals);

/// The reason of a transfer whose operation or transaction the chain ran and that failed: the
/// amount stayed, the fee (`feeCharged` wei as ETH, or "its fee" when unknown) was charged; the
/// chain's `reason` after it when it gives one.
std::string failedOnChainText(std::string_view reason,
                              const std::optional<wallet::Uint256>& feeCharged);

/// The toast sentence for an error text: "An unexpected error occurred." for an absent or empty
/// text; else the first matching rule (insufficient balance, no answer, recipient, cancelled,
/// prior transaction); else a known refusal (an HTML error page by its status, the EntryPoint's
/// AA24 signature error, too many wrong codes with the wait, a wrong or reused code, a refused
/// credential, the bundler's refusal with an EntryPoint code in plain words (entryPointCodeText),
/// the bundler's own message shortened); else a "{"/"}" broadcast issue; else the
/// text cut after 82 characters (never inside a UTF-8 sequence) and "..." when it is over 85
/// characters; else the text itself. Case-sensitive; never throws.
std::string friendlyErrorMessage(std::optional<std::string_view> text);

/// The same for an error value: kRecoveryWithout2faText for the service's 403 to a recovery,
/// kServiceUnreachableText for a request that got no answer (isNetworkFailure), kWarmingUpText
/// for the service's 503; else its message, or its generic name "Error" when it is empty.
std::string friendlyErrorMessage(const std::exception& error);

/// The same for a caught failure; one that is not a std::exception counts as absent.
std::string friendlyErrorMessage(std::exception_ptr error);

/// The message an error carries ("" when it has none).
std::string errorText(std::exception_ptr error);

/// The node's own reason in a chain error text (before its code and the request), cut to 85
/// characters.
std::string nodeReason(std::string_view text);

/// `text` cut to at most `limit` characters (code points), with "..." in place of the last
/// three when it is longer. Never splits a UTF-8 sequence.
std::string cutText(std::string_view text, std::size_t limit);

// The tests below read an error's type and fields (wallet::ServiceError, platform::HttpError),
// never its message: friendlyErrorMessage alone reads text, since the toast is about the text.

/// True when the request got no HTTP answer at all: HttpError NoAnswer or Timeout.
bool isNetworkFailure(const std::exception& error);
/// The same for a caught failure; false for none or one that is not a std::exception.
bool isNetworkFailure(std::exception_ptr error);

/// True when the bundler endpoint's refusal says the service has no bundler for the operation:
/// the JSON-RPC code -32601, or a body naming "eth_sendUserOperation" or "BUNDLER_ERROR" (or
/// "-32601" in a body without a code). The transfer then goes out as a direct transaction.
bool isBundlerUnavailable(const std::exception& error);

/// True for a 5xx of the bundler endpoint: the service in front of the bundler lost its answer,
/// which may have been an acceptance.
bool isGatewayFailure(const std::exception& error);

/// True when a service refusal's body names the EntryPoint's signature error ("AA24").
bool isSignatureRefusal(const std::exception& error);
/// The same for a caught failure; false for none or one that is not a std::exception.
bool isSignatureRefusal(std::exception_ptr error);

}  // namespace varkesto::state
