// The inclusion check's reading of a node's logs: the input's lines are the "eth_getLogs"
// results (the operation's events, then its revert reasons). Checked: only a ChainError leaves
// it, and an inclusion is found only when the node gave the EntryPoint's event of the operation
// asked, not removed.
#include "chain/inclusion.hpp"
#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"

namespace {

using namespace varkesto;

const std::string kOpHash = "0x" + std::string(64, 'a');
const std::string kEvent = [] {
  std::string_view signature =
      "UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)";
  return wallet::keccak256Hex(
      wallet::bytesToHex(wallet::Bytes(signature.begin(), signature.end())));
}();

bool sameHex(const chain::Json& value, std::string_view expected) {
  return value.is_string() &&
         wallet::lowerCase(value.get_ref<const std::string&>()) == wallet::lowerCase(expected);
}

// Whether `result` holds the event of kOpHash from the EntryPoint, still on the chain.
bool holdsTheEvent(const chain::Json& result) {
  if (!result.is_array()) return false;
  for (const auto& log : result) {
    if (!log.is_object() || !log.contains("address") || !log.contains("topics")) continue;
    const auto& topics = log["topics"];
    bool removed = log.contains("removed") && log["removed"] != false;
    if (!removed && sameHex(log["address"], wallet::kEntryPointV06) && topics.is_array() &&
        topics.size() >= 2 && sameHex(topics[0], kEvent) && sameHex(topics[1], kOpHash))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::vector<chain::Json> served;
  platform::setFetchFake([&](const platform::HttpRequest&) {
    if (in.empty())
      throw platform::HttpError(platform::HttpError::Kind::NoAnswer, "Failed to fetch: spent");
    auto result = platform::tryReadJson(in.line());
    served.push_back(result ? *result : chain::Json());
    chain::Json body = {{"jsonrpc", "2.0"}, {"id", 0}, {"result", served.back()}};
    return platform::HttpResponse{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
  });
  chain::RpcTransport transport("http://127.0.0.1:9/rpc", {.firstRetryDelay = {}});
  try {
    auto found = platform::runBlocking(
        chain::findUserOperation(transport, std::string(wallet::kEntryPointV06), kOpHash));
    if (found && (served.empty() || !holdsTheEvent(served[0])))
      fuzz::broken("an inclusion the node did not show");
  } catch (const chain::ChainError&) {
  }
  platform::setFetchFake({});
  return 0;
}
