#pragma once
// The wallet service contract in one place: every request's method, path, headers and body
// member order, and the error text of each refusal.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet::service {

using Json = nlohmann::ordered_json;
using Headers = std::vector<platform::HttpHeader>;

/// Every wallet service request gets this limit, so a hung service cannot hold a busy button,
/// and the chain's answer size limit (10,485,760 bytes): a longer answer fails with HttpError
/// BodyTooLarge before it is read into memory whole.
inline constexpr std::chrono::milliseconds kTimeout{30000};

// The failure texts; a refusal's ServiceError reads "{text} ({status}): {body}".
inline constexpr std::string_view kRegisterFailed = "Failed to register wallet";
inline constexpr std::string_view kCosignFailed = "Co-signer failed";
inline constexpr std::string_view kTotpSetupFailed = "Failed to setup TOTP";
inline constexpr std::string_view kTotpConfirmFailed = "Failed to confirm TOTP code";
inline constexpr std::string_view kRecoverFailed = "Recovery co-signing failed";
inline constexpr std::string_view kBundlerRejected = "Bundler rejected UserOp";

/// `apiUrl`, or `serviceUrl` (the setting) when empty, with one trailing "/" removed.
std::string baseUrl(std::string_view apiUrl, std::string_view serviceUrl);

/// `headers` with each of `extra` appended, or replacing the value of an earlier header of the
/// same name (compared without case) where it stands.
Headers withExtraHeaders(Headers headers, const Headers& extra);

/// Row 1: POST /v1/wallets, {"address", "shardAAddress", "shardCAddress"}, no credential; the
/// registration address is Shard A's, sent twice.
platform::HttpRequest registerWallet(std::string_view base, std::string_view shardAAddress,
                                     std::string_view shardCAddress, const Headers& extra);
/// Row 2: POST /v1/wallets/{walletAddress}/cosign, Bearer, {"userOpHash"}.
platform::HttpRequest cosign(std::string_view base, std::string_view walletAddress,
                             std::string_view userOpHash, std::string_view apiKey,
                             const Headers& extra);
/// Row 3: POST /v1/wallets/{address}/totp/setup, Bearer only: no body, no Content-Type.
platform::HttpRequest totpSetup(std::string_view base, std::string_view address,
                                std::string_view apiKey);
/// Row 4: POST /v1/wallets/{address}/totp/confirm, Bearer, {"code"}; oneShot (it spends the code).
platform::HttpRequest totpConfirm(std::string_view base, std::string_view address,
                                  std::string_view apiKey, std::string_view code);
/// Row 5: POST /v1/wallets/{walletAddress}/recover, no credential, {"code", "userOpHash"};
/// oneShot (it spends the code).
platform::HttpRequest recover(std::string_view base, std::string_view walletAddress,
                              std::string_view code, std::string_view userOpHash);
/// Row 6: POST /v1/bundler/userop, no credential, {"userOp", "entryPoint"}.
platform::HttpRequest bundleUserOp(std::string_view base, const Json& wireUserOp,
                                   std::string_view entryPoint);
/// Row 7: GET /v1/wallets/{address}, no headers.
platform::HttpRequest lookup(std::string_view base, std::string_view address);
/// The members of the lookup's answer that recovery reads.
inline constexpr std::string_view kLookupShardB = "shardBAddress";
inline constexpr std::string_view kLookupApiKey = "apiKey";
/// Row 8: GET /health, no headers.
platform::HttpRequest health(std::string_view base);

/// The error of a refusal of the request named by `failure`: "{failure} ({status}): {body}", the
/// body verbatim in it (NUL bytes as U+FFFD), and the JSON-RPC code when the body, read within
/// the limits of platform::readJson, is {"error": {"code": integer, ...}}.
/// `resent`: the answer came to a second send (ServiceError::resent).
ServiceError refusal(std::string_view failure, unsigned status, std::string body,
                     bool resent = false);

/// The JSON of a 2xx answer. A non-2xx answer fails with refusal(failure, status, body); a 2xx
/// body that is not JSON within the limits of platform::readJson with WalletError "Invalid JSON
/// from the wallet service: {reason}".
Json answer(const platform::HttpResponse& response, std::string_view failure);

// The credential request: the api key again, to whoever proves with a signature over a fresh
// challenge of the service that it holds the account's current Shard A.
inline constexpr std::string_view kChallengeFailed = "Challenge request failed";
inline constexpr std::string_view kCredentialFailed = "Credential request failed";
// A 2xx answer that is not what the step expects: "{text}: {reason}".
inline constexpr std::string_view kChallengeUnreadable =
    "Challenge request answer could not be read";
inline constexpr std::string_view kCredentialUnreadable =
    "Credential request answer could not be read";

/// POST /v1/wallets/{walletAddress}/credential/challenge, no credential, no body; the answer
/// carries "challenge".
platform::HttpRequest credentialChallenge(std::string_view base, std::string_view walletAddress);
/// POST /v1/wallets/{walletAddress}/credential/reissue, no credential, {"challenge",
/// "signature", "rotate"}; the answer carries "apiKey"; oneShot (it spends the challenge).
platform::HttpRequest credentialReissue(std::string_view base, std::string_view walletAddress,
                                        std::string_view challenge, std::string_view signature,
                                        bool rotate);
/// The text Shard A signs with personal_sign (EIP-191) for a credential request, lines joined
/// by "\n", no newline at the end:
///   "VARKESTO wallet service credential request" / "Chain ID: 4663" /
///   "Wallet: {EIP-55 walletAddress}" / "Challenge: {challenge}".
/// Fails with WalletError "Address "{address}" is invalid." for a wallet that is no address.
std::string credentialMessage(std::string_view walletAddress, std::string_view challenge);

}  // namespace varkesto::wallet::service
