#pragma once
// Shard B: the wallet service's key, reached by asking the service to co-sign.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "platform/task.hpp"

namespace varkesto::wallet {

/// Answers (hash, apiKey) with a signature instead of the wallet service.
using CustomSigner =
    std::function<platform::Task<std::string>(std::string hash, std::string apiKey)>;

struct CosignerOptions {
  std::string address{};                        ///< Shard B's address, as the service reported it
  std::string walletAddress{};                  ///< the smart account; taken unchanged in this form
  std::string apiUrl{};                         ///< empty: the wallet service setting
  std::vector<platform::HttpHeader> headers{};  ///< extra request headers
  CustomSigner customSigner{};
};

class RemoteCosigner {
 public:
  /// Positional form: an empty walletAddress becomes the zero address; an empty apiUrl becomes
  /// `serviceUrl` (the wallet service setting); one trailing "/" is removed.
  RemoteCosigner(std::string address, std::string walletAddress, std::string_view apiUrl,
                 std::string_view serviceUrl);
  /// Options form: address and walletAddress unchanged; apiUrl as in the positional form.
  RemoteCosigner(CosignerOptions options, std::string_view serviceUrl);

  std::string_view role() const noexcept { return "cosigner"; }
  const std::string& address() const noexcept { return address_; }
  const std::string& walletAddress() const noexcept { return walletAddress_; }
  const std::string& apiUrl() const noexcept { return apiUrl_; }
  const std::vector<platform::HttpHeader>& headers() const noexcept { return headers_; }

  /// Shard B's signature of `hash` as the service returns it ("signatureB", unchanged): the
  /// custom signer's answer if one is set (no request), else POST .../cosign with the bearer
  /// apiKey. Fails with ServiceError "Co-signer failed ({status}): {body}" on a non-2xx answer,
  /// with "Co-signer answer has no text signatureB" when that member is missing, and with
  /// HttpError "Failed to fetch: ..." when nothing answers. Works on a copy of this cosigner.
  platform::Task<std::string> signHash(std::string hash, std::string apiKey) const;

 private:
  std::string address_;
  std::string walletAddress_;
  std::string apiUrl_;
  std::vector<platform::HttpHeader> headers_;
  CustomSigner customSigner_;
};

}  // namespace varkesto::wallet
