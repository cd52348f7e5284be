// Price and gas answers with a fake fetch: the feeds never fail, and what they show stays a
// finite positive price and a finite two-decimal gas text.
#include <cmath>

#include "chain/market_feeds.hpp"
#include "tests/fuzz/fake_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  fuzz::FuzzInput in(data, size);
  fuzz::FakeFetch fake(in);
  chain::MarketFeeds feeds({.priceServiceUrl = "http://127.0.0.1:9", .chainRpcUrl = "http://x"},
                           2450, std::nullopt, {}, [] { return std::int64_t(1000); });
  while (!in.empty()) {
    if (in.byte() & 1)
      (void)platform::runBlocking(feeds.refreshEthPrice(true));
    else
      platform::runBlocking(feeds.refreshGasPrice());
    if (!std::isfinite(feeds.ethPriceUsd()) || feeds.ethPriceUsd() <= 0)
      fuzz::broken("price not finite and positive");
    const std::string& gas = feeds.gasPriceGwei();
    auto dot = gas.find('.');
    if (dot == std::string::npos || dot + 3 != gas.size() ||
        gas.find_first_not_of("0123456789.") != std::string::npos)
      fuzz::broken("gas text not a finite two-decimal number");
    if (auto wei = feeds.gasPriceWei(); wei && !std::isfinite(*wei)) fuzz::broken("gas wei");
  }
  return 0;
}
