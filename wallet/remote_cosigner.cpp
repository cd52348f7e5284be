/*
 * Obtains the co-signer's signature for a hash, from a custom signer if one is set and otherwise
 * from the service over HTTP. The constructors settle the addresses and the base URL; signHash
 * then hands a copy of the object to cosignWith, which does the work.
 */
#include "wallet/remote_cosigner.hpp"

#include "wallet/constants.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

// Takes the cosigner by value: the task may outlive the wallet object that started it.
platform::Task<std::string> cosignWith(RemoteCosigner self, CustomSigner custom, std::string hash,
                                       std::string apiKey) {
  // A custom signer replaces the request entirely, and its answer is returned as it is.
  if (custom) co_return co_await custom(std::move(hash), std::move(apiKey));
  auto request = service::cosign(self.apiUrl(), self.walletAddress(), hash, apiKey, self.headers());
  auto response = co_await platform::fetch(std::move(request));
  auto json = service::answer(response, service::kCosignFailed);
  auto signature = json.find("signatureB");
  // Testing the type first makes a non-text value a WalletError instead of the JSON library's own
  // exception.
  if (signature == json.end() || !signature->is_string())
    throw WalletError("Co-signer answer has no text signatureB");
  co_return signature->get<std::string>();
}

}  // namespace

RemoteCosigner::RemoteCosigner(std::string address, std::string walletAddress,
                               std::string_view apiUrl, std::string_view serviceUrl)
    : address_(std::move(address)),
      walletAddress_(walletAddress.empty() ? std::string(kZeroAddress) : std::move(walletAddress)),
      apiUrl_(service::baseUrl(apiUrl, serviceUrl)) {}

RemoteCosigner::RemoteCosigner(CosignerOptions options, std::string_view serviceUrl)
    : address_(std::move(options.address)),
      walletAddress_(std::move(options.walletAddress)),
      apiUrl_(service::baseUrl(options.apiUrl, serviceUrl)),
      headers_(std::move(options.headers)),
      customSigner_(std::move(options.customSigner)) {}

// Not a coroutine itself: a member coroutine would keep only the `this` pointer, while
// cosignWith's frame owns its copies.
platform::Task<std::string> RemoteCosigner::signHash(std::string hash, std::string apiKey) const {
  return cosignWith(*this, customSigner_, std::move(hash), std::move(apiKey));
}

}  // namespace varkesto::wallet
