// The fee rule on whatever a node answers: the input's lines are the "eth_feeHistory" and the
// "eth_maxPriorityFeePerGas" results. Checked: only a ChainError leaves the reading, the rule
// never throws, and the fees it offers never fall below the base fee read or the tip suggested.
#include <limits>

#include "chain/chain_reader.hpp"
#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "wallet/user_op_fees.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  fuzz::FuzzInput in(data, size);
  platform::setFetchFake([&](const platform::HttpRequest&) {
    if (in.empty())
      throw platform::HttpError(platform::HttpError::Kind::NoAnswer, "Failed to fetch: spent");
    auto result = platform::tryReadJson(in.line());
    chain::Json body = {{"jsonrpc", "2.0"}, {"id", 0}, {"result", result ? *result : nullptr}};
    return platform::HttpResponse{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
  });
  chain::RpcTransport transport("http://127.0.0.1:9/rpc", {.firstRetryDelay = {}});
  chain::ChainReader reader(transport);
  try {
    const wallet::NetworkFees network = platform::runBlocking(reader.getNetworkFees());
    if (network.nextBaseFee > network.baseFee) fuzz::broken("the next base fee above the highest");
    wallet::UserOpFees fees;
    try {
      fees = wallet::userOpFees(network);
    } catch (...) {
      fuzz::broken("the fee rule threw");
    }
    const wallet::Uint256 largest = std::numeric_limits<wallet::Uint256>::max();
    if (fees.maxPriorityFeePerGas < network.priorityFee) fuzz::broken("a tip below the node's");
    if (fees.maxFeePerGas < fees.maxPriorityFeePerGas) fuzz::broken("a max fee below the tip");
    if (fees.maxFeePerGas < network.baseFee) fuzz::broken("a max fee below the base fee");
    // Below the largest fee, the whole of base fee and tip is offered on top of each other.
    if (fees.maxFeePerGas != largest &&
        fees.maxFeePerGas - fees.maxPriorityFeePerGas < network.baseFee)
      fuzz::broken("no room for the base fee beside the tip");
  } catch (const chain::ChainError&) {
  }
  platform::setFetchFake({});
  return 0;
}
