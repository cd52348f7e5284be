#include "wallet/credential_request.hpp"

#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "wallet/hex.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet::service {
namespace {

// An answer that cannot be read says nothing about what the service did: it is never reported
// as a refusal, whose status and body the flows would believe.
[[noreturn]] void unreadable(std::string_view step, std::string_view reason) {
  throw WalletError(std::string(step) + ": " + std::string(reason));
}

struct Step {
  std::string_view failed;      ///< the refusal's text
  std::string_view unreadable;  ///< the text of a 2xx answer that cannot be read
};
constexpr Step kChallenge{kChallengeFailed, kChallengeUnreadable};
constexpr Step kCredential{kCredentialFailed, kCredentialUnreadable};

/// The non-empty text member `name` of a 2xx JSON object answer.
std::string member(const platform::HttpResponse& response, const Step& step, const char* name) {
  if (response.status < 200 || response.status > 299)
    throw refusal(step.failed, response.status, platform::bodyText(response.body));
  Json body;
  try {
    body = platform::readJson(response.body);
  } catch (const platform::JsonError& e) {
    unreadable(step.unreadable, e.what());
  }
  auto it = body.is_object() ? body.find(name) : body.end();
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    unreadable(step.unreadable, std::string("no text ") + name);
  return it->get<std::string>();
}

// The challenge goes into the text Shard A signs: only 32-byte hex, so that a service cannot
// make the device key sign lines of its own choosing.
bool isChallenge(const std::string& text) {
  return text.size() == 66 && isHex(text);
}

platform::Task<SecretText> reissue(std::string base, std::string walletAddress, ShardKey shardA,
                                   bool rotate) {
  auto asked = co_await platform::fetch(credentialChallenge(base, walletAddress));
  std::string challenge = member(asked, kChallenge, "challenge");
  if (!isChallenge(challenge)) unreadable(kChallengeUnreadable, "challenge is not 32-byte hex");
  const std::string message = credentialMessage(walletAddress, challenge);
  const std::string signature = signPersonalMessage(
      PrivateKey::fromHex(shardA.privateKey().reveal()),
      std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  auto answer = co_await platform::fetch(
      credentialReissue(base, walletAddress, challenge, signature, rotate));
  co_return SecretText(member(answer, kCredential, "apiKey"));
}

}  // namespace

platform::Task<SecretText> reissueApiKey(std::string baseUrl, std::string walletAddress,
                                         const ShardKey& shardA, bool rotate) {
  return reissue(std::move(baseUrl), std::move(walletAddress), shardA, rotate);
}

}  // namespace varkesto::wallet::service
