/*
 * Serves the dev wallet API: handle picks a method by path and verb, and that method checks the
 * request before it touches the store, the chain or a bundler. Shard B signs in two places: cosign
 * for a holder of the api key, recover for a valid TOTP code. The api key can be regained through
 * lookup after a recovery, or through a challenge signed by the current Shard A. Wallets live in
 * ServiceStore, while recovery attempts and the /dev switches last as long as this object. Other
 * requests may run at a co_await, so store data read before one can be stale after it.
 */
#include "devstack/wallet_service/wallet_service.hpp"

#include <regex>

#include <nlohmann/json.hpp>

#include "devstack/wallet_service/entry_point_calls.hpp"
#include "devstack/wallet_service/rotation_check.hpp"
#include "devstack/wallet_service/totp.hpp"
#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/private_key.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/units.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::devstack {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// What a new wallet starts with, so that a new user can send at once.
const wallet::Uint256 kStartEth = wallet::Uint256(1000000000000000000ULL);  // 1 ETH
// USDG counts 6 decimals, as in devFund: 1000000000 / 10^6 = 1000.
const wallet::Uint256 kStartUsdg = wallet::Uint256(1000000000ULL);          // 1000 USDG

// ordered_json keeps the members in the order they are written at the call.
ServerResponse reply(unsigned status, const ordered_json& body) {
  return {.status = status, .body = body.dump()};
}

ServerResponse refuse(unsigned status, const std::string& message) {
  return reply(status, ordered_json{{"error", message}});
}

/// The body as a JSON object, or nullopt.
std::optional<json> jsonObject(const std::string& body) {
  auto parsed = platform::tryReadJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return json(*parsed);
}

// A missing member and one of another type both give nullopt, so callers answer the two alike.
std::optional<std::string> textMember(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isHash(const std::string& text) {
  // "0x" and 64 digits, which is 32 bytes.
  return text.size() == 66 && wallet::isHex(text);
}

/// Compares without an early exit, so the answer time says nothing about the key.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool bearerMatches(const ServerRequest& request, const WalletRecord& wallet) {
  auto header = request.header("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // An empty stored key has to be refused here: a bare "Bearer " leaves "", and sameSecret finds
  // two empty texts equal. The prefix is compared with its letter case, unlike the header's name.
  if (!header || !header->starts_with(kPrefix) || wallet.apiKey.empty()) return false;
  return sameSecret(std::string_view(*header).substr(kPrefix.size()), wallet.apiKey);
}

std::string newApiKey() {
  std::array<std::uint8_t, 32> raw{};
  wallet::randomBytes(raw.data(), raw.size());
  // 32 bytes become 64 hex digits once the leading "0x" is dropped.
  return wallet::bytesToHex(raw).substr(2);
}

/// Decimal text of `member` in units of `decimals`; 0 when absent; nullopt when malformed.
std::optional<wallet::Uint256> amountMember(const json& body, const char* member,
                                            unsigned decimals) {
  // Absent means 0, but a member that is present must be text: {"usdg": "1.5"} with 6 decimals
  // gives 1500000, while {"usdg": 1.5} is malformed.
  if (!body.contains(member)) return wallet::Uint256(0);
  auto text = textMember(body, member);
  if (!text) return std::nullopt;
  try {
    return wallet::toUint256(wallet::parseUnits(*text, decimals));
  } catch (const wallet::WalletError&) {
    return std::nullopt;
  }
}

}  // namespace

WalletService::WalletService(ServiceStore& store, Peers peers, Clock clock)
    : store_(store),
      chain_(peers.chain),
      bundler_(peers.bundler),
      manualBundler_(peers.manualBundler),
      priceServiceUrl_(std::move(peers.priceServiceUrl)),
      clock_(std::move(clock)) {}

// The request is taken by value and so lives in this coroutine's frame. The route coroutines
// receive references to it, which hold because they are awaited here before the frame ends.
platform::Task<ServerResponse> WalletService::handle(ServerRequest request) {
  // The second group is optional, so m[2] is "" for the plain wallet path. An unknown suffix does
  // not match and ends in 404.
  static const std::regex walletPath(
      "^/v1/wallets/(0x[0-9a-fA-F]{40})(/cosign|/totp/setup|"
      "/totp/confirm|/recover|/credential/challenge|/credential/reissue)?$");
  const std::string& path = request.path;
  const bool post = request.method == "POST";
  const bool get = request.method == "GET";
  std::smatch m;
  if (path == "/health" && get) co_return reply(200, {{"status", "ok"}});
  if (path == "/v1/wallets" && post) co_return co_await registerWallet(request);
  if (path == "/v1/bundler/userop" && post) co_return co_await bundle(request);
  if (path == "/dev/fund" && post) co_return co_await devFund(request);
  if (path == "/dev/bundler-failures" && post) co_return devBundlerFailures(request);
  if (path == "/dev/bundler-mode" && post) co_return devBundlerMode(request);
  if (path == "/dev/price" && post) co_return co_await devPrice(request);
  if (std::regex_match(path, m, walletPath)) {
    const std::string address = m[1].str();
    const std::string action = m[2].str();
    if (action.empty() && get) co_return co_await lookup(address);
    if (action == "/cosign" && post) co_return cosign(request, address);
    if (action == "/totp/setup" && post) co_return setupTotp(request, address);
    if (action == "/totp/confirm" && post) co_return confirmTotp(request, address);
    if (action == "/recover" && post) co_return recover(request, address);
    if (action == "/credential/challenge" && post) co_return credentialChallenge(address);
    if (action == "/credential/reissue" && post)
      co_return co_await reissueCredential(request, address);
    // Reached by a wallet path with a verb it does not take. The fixed paths above have no such
    // case: GET /dev/fund falls through to 404.
    co_return refuse(405, "method not allowed");
  }
  co_return refuse(404, "not found: " + request.method + " " + path);
}

platform::Task<ServerResponse> WalletService::registerWallet(const ServerRequest& request) {
  auto body = jsonObject(request.body);
  if (!body) co_return refuse(400, "body must be a JSON object");
  auto shardA = textMember(*body, "shardAAddress");
  auto shardC = textMember(*body, "shardCAddress");
  if (!shardA || !wallet::isAddress(*shardA)) co_return refuse(400, "shardAAddress is invalid");
  if (!shardC || !wallet::isAddress(*shardC)) co_return refuse(400, "shardCAddress is invalid");
  // Compared in lower case, so one address in two spellings does not pass as two shards.
  if (addressKey(*shardA) == addressKey(*shardC)) {
    co_return refuse(400, "shardAAddress and shardCAddress must differ");
  }
  // A client whose answer was lost repeats the registration with the same keys and the same
  // idempotency key: it gets the wallet already made. The shard addresses alone are public on
  // chain, so without the secret key a repeat is refused rather than handed the api key.
  const std::string idempotency = request.header("Idempotency-Key").value_or("");
  // An empty header counts as an absent one. The key's bytes go through hex because that is what
  // keccak256Hex is given.
  const std::string keyHash = idempotency.empty()
                                  ? ""
                                  : wallet::keccak256Hex(wallet::bytesToHex(
                                        wallet::Bytes(idempotency.begin(), idempotency.end())));
  if (auto earlier = store_.findRegistration(*shardA, *shardC)) {
    auto wallet = store_.findWallet(earlier->address);
    // The empty hash is tested by itself because a registration without a key is stored with "",
    // and two such requests would otherwise compare as equal.
    if (keyHash.empty() || earlier->keyHash != keyHash || !wallet)
      co_return refuse(409, "these shard addresses are already registered");
    co_return reply(201, {{"address", wallet::checksumAddress(wallet->address)},
                          {"shardBAddress", wallet->shardB.address()},
                          {"shardCAddress", wallet->shardCAddress},
                          {"apiKey", wallet->apiKey},
                          {"chainId", wallet::kChainId}});
  }
  wallet::ShardKey shardB = wallet::ShardKey::create("cosigner");
  // The store is written after both chain calls, since the address comes from the deployment. If
  // either call throws, no row is added and the exception goes to the server, which answers a
  // std::exception with 500.
  std::string address = co_await chain_.deployAccount(*shardA, shardB.address(), *shardC);
  co_await chain_.fund(address, kStartEth, kStartUsdg);
  WalletRecord record{.address = address,
                      .shardAAddress = *shardA,
                      .shardB = shardB,
                      .shardCAddress = *shardC,
                      .apiKey = newApiKey(),
                      .totpPending = "",
                      .totpSecret = "",
                      .recoveredAt = 0,
                      .credentialTaken = false,
                      .totpLastStep = 0};
  // The wallet goes in before the registration that points to it, so a registration is not stored
  // for a wallet whose insert failed.
  store_.addWallet(record);
  store_.addRegistration(*shardA, *shardC, keyHash, address);
  co_return reply(201, {{"address", address},
                        {"shardBAddress", shardB.address()},
                        {"shardCAddress", *shardC},
                        {"apiKey", record.apiKey},
                        {"chainId", wallet::kChainId}});
}

// Checks run in the order wallet, api key, body, so a complaint about the body is given to a key
// holder alone.
ServerResponse WalletService::cosign(const ServerRequest& request, const std::string& address) {
  auto wallet = store_.findWallet(address);
  if (!wallet) return refuse(404, "wallet not found");
  if (!bearerMatches(request, *wallet)) return refuse(401, "missing or invalid api key");
  auto body = jsonObject(request.body);
  auto hash = body ? textMember(*body, "userOpHash") : std::nullopt;
  if (!hash || !isHash(*hash)) return refuse(400, "userOpHash must be 0x-prefixed 32-byte hex");
  return reply(200, {{"signatureB", wallet->shardB.signHash(*hash)}});
}

ServerResponse WalletService::setupTotp(const ServerRequest& request, const std::string& address) {
  auto wallet = store_.findWallet(address);
  if (!wallet) return refuse(404, "wallet not found");
  if (!bearerMatches(request, *wallet)) return refuse(401, "missing or invalid api key");
  std::string secret = generateTotpSecret();
  // The secret is merely pending: recover goes on using the confirmed one, so an abandoned pairing
  // does not disturb a working authenticator. A repeated setup replaces the pending secret.
  store_.setPendingTotp(address, secret);
  return reply(200,
               {{"secret", secret}, {"uri", totpUri(secret, wallet::checksumAddress(address))}});
}

ServerResponse WalletService::confirmTotp(const ServerRequest& request,
                                          const std::string& address) {
  auto wallet = store_.findWallet(address);
  if (!wallet) return refuse(404, "wallet not found");
  if (!bearerMatches(request, *wallet)) return refuse(401, "missing or invalid api key");
  if (wallet->totpPending.empty()) {
    return reply(409, {{"ok", false}, {"error", "no pairing in progress"}});
  }
  auto body = jsonObject(request.body);
  auto code = body ? textMember(*body, "code") : std::nullopt;
  // The code is checked against the pending secret, which shows that the authenticator holds it
  // before it replaces the confirmed one. A wrong code leaves the pairing open for another try.
  if (!code || !totpStep(wallet->totpPending, *code, clock_())) {
    return reply(400, {{"ok", false}, {"error", "invalid code"}});
  }
  store_.confirmTotp(address);
  return reply(200, {{"ok", true}});
}

// Needs no api key, because a TOTP code stands in for it. The hash is checked before the code, so
// a malformed hash does not count as a wrong guess; a missing code does.
ServerResponse WalletService::recover(const ServerRequest& request, const std::string& address) {
  auto wallet = store_.findWallet(address);
  if (!wallet) return refuse(404, "wallet not found");
  if (wallet->totpSecret.empty()) {
    return refuse(403, "two-factor recovery is not set up for this wallet");
  }
  auto body = jsonObject(request.body);
  auto code = body ? textMember(*body, "code") : std::nullopt;
  auto hash = body ? textMember(*body, "userOpHash") : std::nullopt;
  if (!hash || !isHash(*hash)) return refuse(400, "userOpHash must be 0x-prefixed 32-byte hex");
  const std::time_t now = clock_();
  // Six digits fall to guessing unless wrong guesses cost time (RFC 4226 7.3).
  RecoveryAttempts& attempts = recoveryAttempts_[addressKey(address)];
  // Tested before the code, so even a right one waits. At lockedUntil itself tries are allowed
  // again, which makes the reported remainder at least 1 second.
  if (attempts.lockedUntil > now) {
    return refuse(429, "too many wrong codes; try again in " +
                           std::to_string(attempts.lockedUntil - now) + " s");
  }
  // The step feeds the reuse check below. At now = 3000 the current step is 100, and a code of the
  // next step yields 101. Once that is stored, codes of steps 100 and 101 are both refused, and
  // 102 is the first accepted.
  auto step = code ? totpStep(wallet->totpSecret, *code, now) : std::nullopt;
  if (!step) {
    // The guess that reaches the limit is still answered with 401; the 429 starts with the next
    // request. The count then begins again at 0. Otherwise it is cleared by a successful recovery
    // and not by the passing of time.
    if (++attempts.wrongCodes >= kMaxWrongRecoveryCodes) {
      attempts = {.wrongCodes = 0, .lockedUntil = now + kRecoveryLockoutSeconds};
    }
    return refuse(401, "invalid code");
  }
  // RFC 6238 5.2: a code that has opened a recovery once does not open another.
  if (*step <= wallet->totpLastStep) return refuse(401, "code already used; wait for the next one");
  // Signing comes first, so a failure there does not use up the code. If the store write throws,
  // the signature is not returned.
  std::string signature = wallet->shardB.signHash(*hash);
  store_.markRecovered(address, now, *step, *hash);
  recoveryAttempts_.erase(addressKey(address));
  return reply(200, {{"signatureB", signature}});
}

platform::Task<ServerResponse> WalletService::lookup(std::string address) {
  auto wallet = store_.findWallet(address);
  if (!wallet) co_return refuse(404, "wallet not found");
  // These members are returned whatever happens to the credential check; a caller that does not
  // qualify sees no apiKey and no error.
  ordered_json answer = {{"address", wallet::checksumAddress(wallet->address)},
                         {"shardBAddress", wallet->shardB.address()},
                         {"shardCAddress", wallet->shardCAddress}};
  // The credential goes only to whoever recovered the wallet with Shard C and a TOTP code: once,
  // shortly after that recovery co-signing, and only when the chain shows the rotation it
  // signed executed. A current code alone, or knowing an address, is not enough.
  const std::time_t age = clock_() - wallet->recoveredAt;
  // A negative age means that the clock was set back behind the recorded time, and it is refused.
  // The age is taken once, before the waits, so polling cannot carry a request past the window.
  if (wallet->recoveredAt != 0 && !wallet->credentialTaken && age >= 0 &&
      age <= kCredentialWindowSeconds && !wallet->recoveryUserOpHash.empty()) {
    // A bundler may answer before its transaction is in a block: give the chain a few seconds.
    bool executed = false;
    // The pause comes before the second and later tries, so n tries wait n - 1 times, and the
    // first success ends the loop.
    for (int tries = 0; !executed && tries < kRotationChecks; ++tries) {
      if (tries > 0) co_await platform::sleep(kRotationCheckInterval);
      executed =
          co_await rotationExecuted(chain_.rpcUrl(), wallet->address, wallet->recoveryUserOpHash);
    }
    // Read again after the waits: another lookup may have taken the key meanwhile.
    auto now = store_.findWallet(address);
    // Equal hashes rule out a newer recovery started during the waits, since the proof just
    // obtained concerns the earlier operation. No co_await lies between this read and the mark, so
    // another request on the loop cannot come between them.
    if (executed && now && !now->credentialTaken &&
        now->recoveryUserOpHash == wallet->recoveryUserOpHash) {
      // Marked before the key enters the answer: if the write throws, the key stays here.
      store_.markCredentialTaken(address);
      answer["apiKey"] = now->apiKey;
    }
  }
  co_return reply(200, answer);
}

// Asks for no credential, because a challenge is worth nothing until Shard A has signed it. The
// clock is read once, so the issue time and expiresAt rest on the same moment.
ServerResponse WalletService::credentialChallenge(const std::string& address) {
  if (!store_.findWallet(address)) return refuse(404, "wallet not found");
  const std::time_t now = clock_();
  return reply(200, {{"challenge", challenges_.issue(address, now)},
                     {"expiresAt", now + kChallengeSeconds}});
}

platform::Task<ServerResponse> WalletService::reissueCredential(const ServerRequest& request,
                                                                const std::string& address) {
  if (!store_.findWallet(address)) co_return refuse(404, "wallet not found");
  auto body = jsonObject(request.body);
  auto challenge = body ? textMember(*body, "challenge") : std::nullopt;
  auto signature = body ? textMember(*body, "signature") : std::nullopt;
  // An absent `rotate` means false. A body that is not an object gives null, and a value of
  // another type is kept as it is; both then fail the is_boolean test.
  const json rotate = body ? body->value("rotate", json(false)) : json();
  if (!challenge || !signature || !rotate.is_boolean()) {
    co_return refuse(400,
                     "expected {\"challenge\": text, \"signature\": text, \"rotate\": boolean}");
  }
  // Spent before anything else is looked at: one challenge opens at most one answer.
  if (!challenges_.take(address, *challenge, clock_()))
    co_return refuse(401, "unknown, used or expired challenge");
  // The message is built from the address as well as the challenge, which ties the signature to
  // this wallet. personalSigner yields the signing address, to be compared with Shard A below.
  auto signer = personalSigner(wallet::service::credentialMessage(address, *challenge), *signature);
  if (!signer) co_return refuse(401, "invalid signature");
  // Who Shard A is now is the chain's to say: a recovery changes it there, not in this store.
  std::string shardA;
  try {
    shardA = co_await chain_.shardA(address);
  } catch (const std::runtime_error& e) {  // ChainError, or HttpError from a silent node
    // 502 keeps an unreadable chain apart from a wrong signer's 403. The challenge is spent by
    // then, so a retry needs a new one.
    co_return refuse(502, std::string("cannot read Shard A from the chain: ") + e.what());
  }
  // A plain text comparison: personalSigner and DevChain::shardA have to return addresses in the
  // same letter case.
  if (*signer != shardA) co_return refuse(403, "not signed by the account's current Shard A");
  // Read after the chain call, so that an api key replaced during the wait is not handed out in
  // its old form.
  auto wallet = store_.findWallet(address);
  if (!wallet) co_return refuse(404, "wallet not found");
  std::string apiKey = wallet->apiKey;
  if (rotate.get<bool>()) {
    apiKey = newApiKey();
    // Stored before it is returned, so the client does not receive a key that the service does not
    // know.
    store_.setApiKey(address, apiKey);
  }
  co_return reply(200, {{"apiKey", apiKey}});
}

platform::Task<ServerResponse> WalletService::bundle(const ServerRequest& request) {
  auto body = jsonObject(request.body);
  // Read leniently ahead of validation, because a planned failure also answers requests that the
  // checks below would refuse. It stays "" when there is no usable sender.
  std::string sender;
  if (body && body->contains("userOp") && (*body)["userOp"].is_object()) {
    const json& member = (*body)["userOp"].value("sender", json());
    if (member.is_string()) sender = addressKey(member.get<std::string>());
  }
  // A failure planned for this sender goes first, then the one under "", which applies to all
  // senders. With a count of 2 the first two matching requests use it up and the third goes on to
  // the bundler.
  for (const std::string& key : {sender, std::string()}) {
    auto failure = bundlerFailures_.find(key);
    if (failure == bundlerFailures_.end() || failure->second.remaining == 0) continue;
    --failure->second.remaining;
    // Parsing with exceptions off serves just to pick the content type, since a planned body may
    // be any text.
    const bool isJson = !json::parse(failure->second.body, nullptr, false).is_discarded();
    co_return ServerResponse{.status = failure->second.status,
                             .body = failure->second.body,
                             .contentType = isJson ? "application/json" : "text/plain"};
  }
  if (!body) co_return refuse(400, "body must be a JSON object");
  auto entryPoint = textMember(*body, "entryPoint");
  if (!entryPoint || addressKey(*entryPoint) != addressKey(wallet::kEntryPointV06)) {
    co_return refuse(400, "unsupported entry point: " + entryPoint.value_or(""));
  }
  try {
    // The strict parse replaces the lenient sender, and its error text becomes the 400 answer.
    sender = parseWireUserOp(body->value("userOp", json())).sender;
  } catch (const UserOpFormatError& e) {
    co_return refuse(400, e.what());
  }
  if (!store_.findWallet(sender)) co_return refuse(400, "unknown sender " + sender);
  // Like a production service: the answer comes as soon as the bundler has taken the operation
  // (or refused it, in its own words); inclusion is for the wallet to follow on chain.
  BundlerClient& bundler = heldSenders_.count(sender) ? manualBundler_ : bundler_;
  BundlerAnswer answer;
  try {
    // Forwards the client's own JSON, not a re-encoding of the parsed operation.
    answer = co_await bundler.sendUserOperation((*body)["userOp"], std::string(*entryPoint));
  } catch (const BundlerUnreachable& e) {
    co_return refuse(502, e.what());
  }
  // A refusal by the bundler is a 400 with its error passed on; 502 above is for a bundler that
  // could not be reached.
  if (!answer.accepted()) co_return reply(400, ordered_json{{"error", answer.error}});
  co_return reply(200, {{"userOpHash", answer.userOpHash}});
}

platform::Task<ServerResponse> WalletService::devFund(const ServerRequest& request) {
  auto body = jsonObject(request.body);
  if (!body) co_return refuse(400, "body must be a JSON object");
  auto address = textMember(*body, "address");
  // isAddress sees the lower-case form, so the spelling of the address does not decide the
  // outcome. The chain is given the text as it was sent.
  if (!address || !wallet::isAddress(addressKey(*address))) {
    co_return refuse(400, "address is invalid");
  }
  // An absent amount is 0, so either currency can be funded alone. "1.5" is 1500000000000000000 as
  // eth and 1500000 as usdg.
  auto eth = amountMember(*body, "eth", 18);
  auto usdg = amountMember(*body, "usdg", 6);
  if (!eth || !usdg) co_return refuse(400, "eth and usdg must be non-negative decimal texts");
  co_await chain_.fund(*address, *eth, *usdg);
  co_return reply(200, {{"ok", true}});
}

ServerResponse WalletService::devBundlerFailures(const ServerRequest& request) {
  auto body = jsonObject(request.body);
  if (!body) return refuse(400, "body must be a JSON object");
  // On this mutable object operator[] adds a null for a missing member, which the type test below
  // refuses. Both references stay valid because json keeps its members in a std::map;
  // ordered_json, which uses a vector, would not allow this.
  const json& count = (*body)["count"];
  const json& status = (*body)["status"];
  auto text = textMember(*body, "body");
  if (!count.is_number_unsigned() || !status.is_number_unsigned() || !text ||
      status.get<unsigned>() < 400 || status.get<unsigned>() > 599) {
    return refuse(400, "expected {\"count\": N, \"status\": 400..599, \"body\": text}");
  }
  std::string sender;
  if (body->contains("sender")) {
    auto member = textMember(*body, "sender");
    if (!member || !wallet::isAddress(addressKey(*member))) {
      return refuse(400, "sender is invalid");
    }
    sender = addressKey(*member);
  }
  // Replaces an earlier plan for the same sender together with what remained of it, so a count of
  // 0 cancels one. Without a sender the key is "", the fallback in bundle.
  bundlerFailures_[sender] = {count.get<unsigned>(), status.get<unsigned>(), *text};
  return reply(200, {{"ok", true}});
}

ServerResponse WalletService::devBundlerMode(const ServerRequest& request) {
  auto body = jsonObject(request.body);
  auto sender = body ? textMember(*body, "sender") : std::nullopt;
  auto mode = body ? textMember(*body, "mode") : std::nullopt;
  if (!sender || !wallet::isAddress(addressKey(*sender)) || !mode ||
      (*mode != "manual" && *mode != "auto")) {
    return refuse(400, "expected {\"sender\": address, \"mode\": \"manual\" or \"auto\"}");
  }
  // Membership in heldSenders_ is what bundle consults, so an unlisted sender is on "auto" and
  // repeating a mode changes nothing.
  if (*mode == "manual")
    heldSenders_.insert(addressKey(*sender));
  else
    heldSenders_.erase(addressKey(*sender));
  return reply(200, {{"ok", true}});
}

platform::Task<ServerResponse> WalletService::devPrice(const ServerRequest& request) {
  platform::HttpRequest forward;
  forward.method = "POST";
  forward.url = priceServiceUrl_ + "/dev/price";
  forward.headers.push_back({"Content-Type", "application/json"});
  // The body is passed on unparsed, which leaves its validation to the price service.
  forward.body = request.body;
  auto answer = co_await platform::fetch(std::move(forward));
  // Status and body are returned as they came, while the content type is the default JSON. An
  // exception from the fetch is not caught here and goes on to the server.
  co_return ServerResponse{.status = answer.status, .body = answer.body};
}

}  // namespace varkesto::devstack
