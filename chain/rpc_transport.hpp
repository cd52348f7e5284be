#pragma once
// The one JSON-RPC 2.0 transport for chain requests: POST, one request object per HTTP request,
// a page-wide id counter, 10 s until the headers and 30 s for the whole answer, 10 MiB per
// answer, up to 3 retries after 150, 300 and 600 ms (or the node's Retry-After, at most 60 s).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "chain/chain_error.hpp"
#include "platform/task.hpp"

namespace varkesto::chain {

using Json = nlohmann::ordered_json;

/// What one successful request gave: the "result" and the JSON text of the request that got it.
struct RpcResult {
  Json result;
  std::string request;
};

/// The time limits of every request; tests and fuzzing pass shorter ones.
struct RpcLimits {
  /// Until the answer's status and headers have arrived.
  std::chrono::milliseconds headers{10000};
  /// The whole attempt, body included: a node that drips its answer ends here.
  std::chrono::milliseconds total{30000};
  /// Before the first retry, doubled for each further one.
  std::chrono::milliseconds firstRetryDelay{150};
  /// The most a "Retry-After" header can ask: a node cannot park a request for a day.
  std::chrono::seconds maxRetryAfter{60};
};

class RpcTransport {
 public:
  /// Requests go to `endpoint` (the chain RPC endpoint).
  explicit RpcTransport(std::string endpoint, RpcLimits limits = {})
      : endpoint_(std::move(endpoint)), limits_(limits) {}

  /// Sends {"jsonrpc":"2.0","id":n,"method":..,"params":..} ("params" left out when nullopt)
  /// and gives its "result". Transient failures are retried (never "eth_sendRawTransaction"),
  /// each attempt with a new id. Fails with ChainError: Rpc "{message} (RPC error {code})",
  /// Http "HTTP request failed with status {status}: {details}", NoAnswer "HTTP request failed:
  /// {cause}"; each followed by " Request body: {request JSON}".
  platform::Task<RpcResult> request(std::string method, std::optional<Json> params = std::nullopt);

  const std::string& endpoint() const { return endpoint_; }

  /// The id the next HTTP request of this process will carry (the counter starts at 0).
  static std::uint64_t peekNextId();

 private:
  std::string endpoint_;
  RpcLimits limits_;
};

}  // namespace varkesto::chain
