#pragma once
// The price, gas price and clock feeds of the page: the ETH price in USD (cached 30 s across
// restarts by the owner), the chain's gas price in gwei, and the UTC clock text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/task.hpp"

namespace varkesto::chain {

/// The gas price, in gwei, shown and reckoned with until the chain has answered: a typical price
/// of the chain, so a fee preview is near the real one.
inline constexpr std::string_view kStandInGasPriceGwei = "1.06";

/// "HH:MM:SS UTC" of `time`, whatever the computer's time zone.
std::string utcClockText(std::chrono::system_clock::time_point time);

/// The gwei text of an "eth_gasPrice" result: an optional "0x", then the longest run of hex
/// digits read as a double in wei, ÷ 10^9 with exactly 2 decimals (nearest, a tie going up);
/// nullopt when no hex digit follows or the run, without leading zeros, is longer than a
/// uint256's 64 digits (so the text is always finite).
std::optional<std::string> gasPriceGweiText(std::string_view result);
/// The wei value that gasPriceGweiText writes, or nullopt where it gives none.
std::optional<double> gasPriceWei(std::string_view result);

/// Milliseconds since the Unix epoch, now.
std::int64_t systemNowMs();

class MarketFeeds {
 public:
  struct Settings {
    std::string priceServiceUrl;  ///< origin of "/api/v3/simple/price"
    std::string chainRpcUrl;
  };
  /// How the feeds tell their owner; each may be empty.
  struct Listener {
    /// An accepted price and the time its request left: the owner stores both.
    std::function<void(double usd, std::int64_t at)> ethPrice{};
    std::function<void(const std::string& gwei)> gasPrice{};
    std::function<void(const std::string& text)> clock{};
  };

  /// Starts from the stored price (NaN: not a number) and its time (nullopt: not a number), the
  /// gas price kStandInGasPriceGwei and the clock of now. `nowMs` is the clock (tests pass their
  /// own).
  MarketFeeds(Settings settings, double ethPriceUsd, std::optional<std::int64_t> ethPriceAt,
              Listener listener, std::function<std::int64_t()> nowMs = systemNowMs);
  MarketFeeds(const MarketFeeds&) = delete;
  MarketFeeds& operator=(const MarketFeeds&) = delete;
  /// Stops the timers; requests still under way end without effect.
  ~MarketFeeds();

  /// Renews the price unless it is fresh (positive and fetched less than 30 s ago, counted from
  /// its request) and `force` is false; gives the price in effect. Never fails: an unreachable
  /// service or a body that is not JSON is written to stderr after "CoinGecko price fetch
  /// error:", any other unusable answer is ignored.
  platform::Task<double> refreshEthPrice(bool force);
  /// Renews the gas price text with {"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1},
  /// outside the RpcTransport. Never fails; network and JSON failures go to stderr after
  /// "Gas price fetch error:".
  platform::Task<void> refreshGasPrice();
  /// Refreshes both now and every 30 s; an accepted price starts the period over.
  void startPoll();
  /// Renews the clock text now and every second.
  void startClock();
  /// Stops the clock's ticks (a hidden window); startClock() catches up at once.
  void stopClock();

  double ethPriceUsd() const;
  std::optional<std::int64_t> ethPriceAt() const;
  const std::string& gasPriceGwei() const;
  /// The last accepted gas price in wei; nullopt before the first answer.
  std::optional<double> gasPriceWei() const;
  const std::string& utcClock() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varkesto::chain
