/*
 * Wraps one user operation in a JSON-RPC request, posts it and sorts the reply. A hash or a
 * refusal from the bundler is returned as a BundlerAnswer, whatever the HTTP status. A failed
 * fetch or an unusable reply is thrown as BundlerUnreachable, so a caller can tell a refused
 * operation from one without a verdict.
 */
#include "devstack/wallet_service/bundler_client.hpp"

#include "platform/http.hpp"

namespace varkesto::devstack {

using nlohmann::ordered_json;

platform::Task<BundlerAnswer> BundlerClient::sendUserOperation(ordered_json userOp,
                                                               std::string entryPoint) {
  ordered_json request = {{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "eth_sendUserOperation"},
                          {"params", ordered_json::array({std::move(userOp), entryPoint})}};
  platform::HttpRequest http;
  http.method = "POST";
  http.url = rpcUrl_;
  http.headers.push_back({"Content-Type", "application/json"});
  http.body = request.dump();
  http.maxBodyBytes = 1 << 20;
  platform::HttpResponse answer;
  try {
    answer = co_await platform::fetch(std::move(http));
  } catch (const std::exception& e) {
    throw BundlerUnreachable(std::string("bundler unreachable: ") + e.what());
  }
  // With exceptions off, bad JSON gives a discarded value, which is no object and so falls past
  // both tests to the throw.
  ordered_json body = ordered_json::parse(answer.body, nullptr, false);
  // An error member of null counts as absent, in line with accepted().
  if (body.is_object() && body.contains("error") && !body["error"].is_null()) {
    co_return BundlerAnswer{.error = body["error"]};
  }
  if (body.is_object() && body.contains("result") && body["result"].is_string()) {
    co_return BundlerAnswer{.userOpHash = body["result"].get<std::string>()};
  }
  throw BundlerUnreachable("bundler answered HTTP " + std::to_string(answer.status) +
                           " without a JSON-RPC result: " + answer.body.substr(0, 200));
}

}  // namespace varkesto::devstack
