// The ETH price (cached 30 s, kept across restarts), the gas price and their poll.
#include <cmath>
#include <cstdio>

#include "platform/http.hpp"
#include "state/display_format.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::state {
namespace {

constexpr std::int64_t kPriceFreshMs = 30000;
// Sent byte for byte, outside the RpcTransport: always id 1, no retries.
constexpr std::string_view kGasPriceBody =
    R"({"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1})";

// "0x" (optional) then the longest run of hex digits, as a double; nullopt without digits.
std::optional<double> hexValue(std::string_view text) {
  if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
  double value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) break;
    value = value * 16 + d;
    ++digits;
  }
  if (!digits) return std::nullopt;
  return value;
}

}  // namespace

WalletController::Task WalletController::refreshEthPrice(bool force) {
  std::int64_t t = now();
  if (!force && ethPriceAt_ && t - *ethPriceAt_ < kPriceFreshMs && ethPriceUsd_ > 0) co_return;
  try {
    platform::HttpRequest request;
    request.method = std::string("GET");
    request.url = settings_.priceServiceUrl + "/api/v3/simple/price?ids=ethereum&vs_currencies=usd";
    auto answer = co_await platform::fetch(std::move(request));
    if (answer.status / 100 != 2) co_return;
    auto body = Json::parse(answer.body);
    if (!body.is_object() || !body.contains("ethereum") || !body["ethereum"].is_object()) co_return;
    auto usd = body["ethereum"].find("usd");
    if (usd == body["ethereum"].end() || !usd->is_number() || !(usd->get<double>() > 0)) co_return;
    double price = usd->get<double>();
    setEthPrice(price, t);
    try {
      store_.set(kEthPriceKey, priceText(price));
      store_.set(kEthPriceTimeKey, std::to_string(t));
    } catch (const std::exception&) {
      // The cache is best-effort; the price in memory stands.
    }
    // Each accepted price starts the poll over, so the period counts from its arrival.
    restartPoll();
    launch(refreshEthPrice(false), "refreshEthPrice");
    launch(refreshGasPrice(), "refreshGasPrice");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "CoinGecko price fetch error: %s\n", e.what());
  }
}

WalletController::Task WalletController::refreshGasPrice() {
  try {
    platform::HttpRequest request;
    request.method = std::string("POST");
    request.url = settings_.chainRpcUrl;
    request.headers.push_back({std::string("Content-Type"), std::string("application/json")});
    request.body = std::string(kGasPriceBody);
    auto answer = co_await platform::fetch(std::move(request));
    if (answer.status / 100 != 2) co_return;
    auto body = Json::parse(answer.body);
    if (!body.is_object()) co_return;
    auto result = body.find("result");
    if (result == body.end() || !result->is_string()) co_return;
    if (auto wei = hexValue(result->get<std::string>()))
      set("gasPriceGwei", fixedText(*wei / 1e9, 2));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Gas price fetch error: %s\n", e.what());
  }
}

}  // namespace varkesto::state
