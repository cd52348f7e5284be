/*
 * Builds the wallet service's HTTP requests and judges its answers; sending them is the caller's
 * part. Each builder joins a base, an escaped address where the path has one, and a JSON body
 * where one is needed, then goes through post or get, which put the same time and size limits on
 * every request. The base is used as it stands, so it should come from baseUrl, without its
 * trailing slash. A response then goes to answer, which returns the JSON or throws, using refusal
 * for a status outside 2xx.
 */
#include "wallet/service_contract.hpp"

#include <cstdint>
#include <limits>

#include <glib.h>

#include "platform/glib_ptr.hpp"
#include "platform/json_reading.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet::service {
namespace {

const platform::HttpHeader kJson{"Content-Type", "application/json"};

platform::HttpHeader bearer(std::string_view apiKey) {
  return {"Authorization", "Bearer " + std::string(apiKey)};
}

// Addresses come from the service's answers, the store or the user; escaping keeps any text
// inside its one path segment (a valid address is unchanged by it).
std::string segment(std::string_view text) {
  // The text "a/b" becomes "a%2Fb". GLib reads up to the first NUL, so the copy is there to supply
  // a terminator.
  platform::GCharPtr escaped(g_uri_escape_string(std::string(text).c_str(), nullptr, FALSE));
  return escaped.get();
}

// tail is appended unescaped, so it must be empty or a fixed text that starts with "/".
std::string walletPath(std::string_view base, std::string_view address, std::string_view tail) {
  return std::string(base) + "/v1/wallets/" + segment(address) + std::string(tail);
}

std::string dump(const Json& body) {
  // Without the replace handler, dump throws on text that is not valid UTF-8; with it the bad
  // bytes go out as U+FFFD.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// No Content-Type is added for a body: a caller that passes one also passes kJson in headers.
platform::HttpRequest post(std::string url, Headers headers, std::optional<Json> body) {
  platform::HttpRequest request{.method = "POST",
                                .url = std::move(url),
                                .timeout = kTimeout,
                                .maxBodyBytes = platform::kMaxAnswerBytes};
  request.headers = std::move(headers);
  if (body) request.body = dump(*body);
  return request;
}

// A request that spends a one-time value (a TOTP code, a credential challenge) is never sent a
// second time after a connection failed: the service may have spent the value on the first, and
// its refusal of the second ("code already used") would be taken for its word on the request.
platform::HttpRequest oneShot(platform::HttpRequest request) {
  request.oneShot = true;
  return request;
}

platform::HttpRequest get(std::string url) {
  return {.method = "GET",
          .url = std::move(url),
          .timeout = kTimeout,
          .maxBodyBytes = platform::kMaxAnswerBytes};
}

// The "code" of a JSON-RPC error body, as the bundler endpoint passes the bundler's on.
std::optional<std::int64_t> jsonRpcCode(std::string_view body) {
  // A body that cannot be read counts as null and ends in nullopt, as does a code given as text.
  // {"error":{"code":-32000}} gives -32000.
  auto json = platform::tryReadJson(body).value_or(Json());
  auto error = json.is_object() ? json.find("error") : json.end();
  if (error == json.end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_number_integer()) return std::nullopt;
  // Above 9223372036854775807 the conversion to a signed number would turn the code negative, so
  // it is dropped.
  if (code->is_number_unsigned() &&
      code->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return code->get<std::int64_t>();
}

}  // namespace

std::string baseUrl(std::string_view apiUrl, std::string_view serviceUrl) {
  std::string base(apiUrl.empty() ? serviceUrl : apiUrl);
  // Only one slash goes, so "host//" keeps one. The empty test is needed because back() on an
  // empty string is undefined.
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Headers withExtraHeaders(Headers headers, const Headers& extra) {
  for (const auto& h : extra) {
    // The search also covers extras appended earlier in the loop, so of two extras with the same
    // name the later value wins.
    auto same = std::find_if(headers.begin(), headers.end(), [&](const platform::HttpHeader& e) {
      return g_ascii_strcasecmp(e.name.c_str(), h.name.c_str()) == 0;
    });
    if (same != headers.end())
      same->value = h.value;
    else
      headers.push_back(h);
  }
  return headers;
}

platform::HttpRequest registerWallet(std::string_view base, std::string_view shardAAddress,
                                     std::string_view shardCAddress, const Headers& extra) {
  Json body;
  // The ordered Json keeps members in the order they are assigned, so these lines set the order on
  // the wire.
  body["address"] = shardAAddress;
  body["shardAAddress"] = shardAAddress;
  body["shardCAddress"] = shardCAddress;
  return post(std::string(base) + "/v1/wallets", withExtraHeaders({kJson}, extra), body);
}

platform::HttpRequest cosign(std::string_view base, std::string_view walletAddress,
                             std::string_view userOpHash, std::string_view apiKey,
                             const Headers& extra) {
  Json body;
  body["userOpHash"] = userOpHash;
  // extra is merged last, so a caller's own Authorization header replaces the bearer key.
  return post(walletPath(base, walletAddress, "/cosign"),
              withExtraHeaders({kJson, bearer(apiKey)}, extra), body);
}

platform::HttpRequest totpSetup(std::string_view base, std::string_view address,
                                std::string_view apiKey) {
  return post(walletPath(base, address, "/totp/setup"), {bearer(apiKey)}, std::nullopt);
}

platform::HttpRequest totpConfirm(std::string_view base, std::string_view address,
                                  std::string_view apiKey, std::string_view code) {
  Json body;
  body["code"] = code;
  return oneShot(post(walletPath(base, address, "/totp/confirm"), {kJson, bearer(apiKey)}, body));
}

platform::HttpRequest recover(std::string_view base, std::string_view walletAddress,
                              std::string_view code, std::string_view userOpHash) {
  Json body;
  body["code"] = code;
  body["userOpHash"] = userOpHash;
  return oneShot(post(walletPath(base, walletAddress, "/recover"), {kJson}, body));
}

platform::HttpRequest bundleUserOp(std::string_view base, const Json& wireUserOp,
                                   std::string_view entryPoint) {
  Json body;
  body["userOp"] = wireUserOp;
  body["entryPoint"] = entryPoint;
  return post(std::string(base) + "/v1/bundler/userop", {kJson}, body);
}

platform::HttpRequest lookup(std::string_view base, std::string_view address) {
  return get(walletPath(base, address, ""));
}

platform::HttpRequest health(std::string_view base) {
  return get(std::string(base) + "/health");
}

ServiceError refusal(std::string_view failure, unsigned status, std::string body, bool resent) {
  std::string message =
      std::string(failure) + " (" + std::to_string(status) + "): " + platform::bodyText(body);
  // Message and code are both taken from body before it is moved into the error.
  auto code = jsonRpcCode(body);
  return ServiceError(std::string(failure), message, status, std::move(body), code, resent);
}

Json answer(const platform::HttpResponse& response, std::string_view failure) {
  // A redirect status such as 302 counts as a refusal too.
  if (response.status < 200 || response.status > 299)
    throw refusal(failure, response.status, response.body, response.resent);
  try {
    return platform::readJson(response.body);
  } catch (const platform::JsonError& e) {
    throw WalletError(std::string("Invalid JSON from the wallet service: ") + e.what());
  }
}

platform::HttpRequest credentialChallenge(std::string_view base, std::string_view walletAddress) {
  // Carries no one-time value, so it is not marked oneShot as the reissue is.
  return post(walletPath(base, walletAddress, "/credential/challenge"), {}, std::nullopt);
}

platform::HttpRequest credentialReissue(std::string_view base, std::string_view walletAddress,
                                        std::string_view challenge, std::string_view signature,
                                        bool rotate) {
  Json body;
  body["challenge"] = challenge;
  body["signature"] = signature;
  body["rotate"] = rotate;
  return oneShot(post(walletPath(base, walletAddress, "/credential/reissue"), {kJson}, body));
}

std::string credentialMessage(std::string_view walletAddress, std::string_view challenge) {
  // The signature covers these exact bytes, so a changed space or line break alters what is
  // signed. checksumAddress gives the address one fixed letter case however the caller wrote it.
  return "VARKESTO wallet service credential request\nChain ID: " + std::to_string(kChainId) +
         "\nWallet: " + checksumAddress(walletAddress) + "\nChallenge: " + std::string(challenge);
}

}  // namespace varkesto::wallet::service
