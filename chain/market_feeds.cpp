/*
 * Fetches the ETH price and the gas price over HTTP, keeps a UTC clock text, and passes each new
 * value to the owner's callbacks. MarketFeeds is a thin shell over a shared State: GLib timers
 * point at it raw, while coroutines hold a share, so a request may outlive the object. The
 * destructor clears `alive`, and both refreshes test that flag after their fetch before they
 * change or report a value. startPoll() and startClock() arm the timers, and an accepted price
 * re-arms the poll timer. A failed refresh leaves the last value standing.
 */
#include "chain/market_feeds.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <utility>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "platform/json_reading.hpp"

namespace varkesto::chain {
namespace {

using namespace std::chrono_literals;
using Json = platform::Json;

// Must not exceed kPollMs: a price's age counts from its request and the poll period from its
// arrival, so at the next tick it is old enough to be fetched again.
constexpr std::int64_t kFreshMs = 30000;
constexpr guint kPollMs = 30000;
constexpr guint kClockMs = 1000;
// The gas request is not the transport's, but it ends like one of its attempts.
constexpr auto kGasTimeout = 30000ms;
// A quantity is a uint256: more significant hex digits than that is no gas price.
constexpr std::size_t kMaxQuantityDigits = 64;
constexpr const char* kPricePath = "/api/v3/simple/price?ids=ethereum&vs_currencies=usd";
constexpr const char* kGasPriceBody =
    R"({"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1})";

bool isOk(unsigned status) {
  return status >= 200 && status < 300;
}

// Two decimals, nearest to the double's exact value with a tie going up. An exact tie at the
// third decimal is an odd number of eighths, where printf's round-half-even would go down.
std::string fixed2(double x) {
  double eighths = x * 8;
  // 0.125 is 1 eighth, an odd count, so 12.5 + 0.5 gives 13 cents and "0.13", where printf would
  // write "0.12". The 1e15 bound keeps the cents within a long long.
  if (eighths == std::floor(eighths) && std::fmod(eighths, 2) == 1 && x < 1e15) {
    auto cents = static_cast<long long>(x * 100 + 0.5);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", cents / 100, cents % 100);
    return buffer;
  }
  // The largest double has 309 digits before the point, so "%.2f" always fits.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.2f", x);
  return buffer;
}

}  // namespace

struct MarketFeeds::State : std::enable_shared_from_this<MarketFeeds::State> {
  Settings settings;
  double price = 0;
  // When the request for `price` left, not when its answer came; without a value the next refresh
  // fetches.
  std::optional<std::int64_t> at;
  std::string gas{kStandInGasPriceGwei};
  std::optional<double> gasWei;
  std::string clock;
  Listener listener;
  std::function<std::int64_t()> now;
  bool alive = true;
  // For both timer ids, 0 means that no timer is running.
  guint pollSource = 0;
  guint clockSource = 0;
};

namespace {

using State = MarketFeeds::State;

platform::Task<double> refreshPrice(std::shared_ptr<State> s, bool force);
platform::Task<void> refreshGas(std::shared_ptr<State> s);

platform::Task<void> pricePollStep(std::shared_ptr<State> s) {
  co_await refreshPrice(s, false);
}

void pollNow(const std::shared_ptr<State>& s) {
  platform::spawn(pricePollStep(s), "price poll");
  platform::spawn(refreshGas(s), "gas poll");
}

// Timers die with the feeds, so their state is alive at every tick; tasks keep their own share.
gboolean onPollTick(gpointer data) {
  // Turns the timer's raw pointer into a share, which the spawned tasks need to outlast the feeds.
  pollNow(static_cast<State*>(data)->shared_from_this());
  return G_SOURCE_CONTINUE;
}

void tickClock(State& s) {
  s.clock = utcClockText(std::chrono::system_clock::now());
  if (s.listener.clock) s.listener.clock(s.clock);
}

gboolean onClockTick(gpointer data) {
  tickClock(*static_cast<State*>(data));
  return G_SOURCE_CONTINUE;
}

// The period counts from the moment a price arrived: stop the timer, refresh, start anew.
void restartPoll(const std::shared_ptr<State>& s) {
  // Without a running poll, a single refreshEthPrice() must not start one.
  if (!s->pollSource) return;
  g_source_remove(s->pollSource);
  // The price stored just before counts as fresh until 30 s after its request left, so the
  // unforced refresh in here returns it without a fetch. That keeps an accepted price from setting
  // off the next request; the gas price is fetched again.
  pollNow(s);
  s->pollSource = g_timeout_add(kPollMs, onPollTick, s.get());
}

platform::Task<double> refreshPrice(std::shared_ptr<State> s, bool force) {
  const std::int64_t t = s->now();
  // With `at` 100000, a call at 129999 returns the cached price and one at 130000 fetches. A
  // stored NaN fails `> 0` and so is fetched anew, however recent its time.
  if (!force && s->at && t - *s->at < kFreshMs && s->price > 0) co_return s->price;
  // The default 30 s limit: a silent price service must not hold a request open forever.
  platform::HttpRequest request{.method = "GET",
                                .url = s->settings.priceServiceUrl + kPricePath,
                                .maxBodyBytes = platform::kMaxAnswerBytes};
  platform::HttpResponse answer;
  try {
    answer = co_await platform::fetch(std::move(request));
  } catch (const platform::HttpError& e) {
    if (s->alive) std::cerr << "CoinGecko price fetch error: " << e.what() << '\n';
    co_return s->price;
  }
  // The feeds may have been destroyed during the co_await; from here on the code may write the
  // state and call the listener.
  if (!s->alive || !isOk(answer.status)) co_return s->price;
  Json body;
  try {
    body = platform::readJson(answer.body);
  } catch (const platform::JsonError& e) {
    std::cerr << "CoinGecko price fetch error: " << e.what() << '\n';
    co_return s->price;
  }

  const Json* p = nullptr;
  // Each level is checked first, because operator[] would throw on a non-object and insert a null
  // for a missing key.
  if (body.is_object() && body.contains("ethereum") && body["ethereum"].is_object() &&
      body["ethereum"].contains("usd"))
    p = &body["ethereum"]["usd"];
  // `!(x > 0)` rejects NaN along with zero and negatives. The is_number() test has to come first,
  // since get<double>() throws on other types.
  if (!p || !p->is_number() || !(p->get<double>() > 0) || !std::isfinite(p->get<double>()))
    co_return s->price;
  // Price and time are stored before restartPoll(), whose own refresh relies on them to see a
  // fresh price.
  s->price = p->get<double>();
  s->at = t;
  if (s->listener.ethPrice) s->listener.ethPrice(s->price, t);
  restartPoll(s);
  co_return s->price;
}

platform::Task<void> refreshGas(std::shared_ptr<State> s) {
  platform::HttpRequest request{.method = "POST",
                                .url = s->settings.chainRpcUrl,
                                .headers = {{"Content-Type", "application/json"}},
                                .body = kGasPriceBody,
                                .timeout = kGasTimeout,
                                .maxBodyBytes = platform::kMaxAnswerBytes};
  platform::HttpResponse answer;
  try {
    answer = co_await platform::fetch(std::move(request));
  } catch (const platform::HttpError& e) {
    if (s->alive) std::cerr << "Gas price fetch error: " << e.what() << '\n';
    co_return;
  }
  if (!s->alive || !isOk(answer.status)) co_return;
  Json body;
  try {
    body = platform::readJson(answer.body);
  } catch (const platform::JsonError& e) {
    std::cerr << "Gas price fetch error: " << e.what() << '\n';
    co_return;
  }

  if (!body.is_object() || !body.contains("result") || !body["result"].is_string()) co_return;
  // "0x59682f00" is 1500000000 wei, which becomes the text "1.50".
  auto wei = gasPriceWei(body["result"].get<std::string>());
  if (!wei) co_return;
  s->gas = fixed2(*wei / 1e9);
  s->gasWei = *wei;
  if (s->listener.gasPrice) s->listener.gasPrice(s->gas);
}

}  // namespace

std::string utcClockText(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d UTC", utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

std::optional<double> gasPriceWei(std::string_view result) {
  if (result.size() >= 2 && result[0] == '0' && (result[1] == 'x' || result[1] == 'X'))
    result.remove_prefix(2);
  // Drops a zero only while another hex digit follows, so "0x0" keeps its one digit and reads as 0
  // instead of nullopt.
  while (result.size() > 1 && result[0] == '0' &&
         std::isxdigit(static_cast<unsigned char>(result[1])))
    result.remove_prefix(1);
  double wei = 0;
  std::size_t digits = 0;
  for (char c : result) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    // Leading zeros are gone by now, so a 65th digit means a value beyond uint256. Text after the
    // hex run is ignored: "0x1fz" gives 1 * 16 + 15 = 31.
    if (digits == kMaxQuantityDigits) return std::nullopt;
    wei = wei * 16 + (std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return wei;
}

std::optional<std::string> gasPriceGweiText(std::string_view result) {
  auto wei = gasPriceWei(result);
  if (!wei) return std::nullopt;
  return fixed2(*wei / 1e9);
}

std::int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MarketFeeds::MarketFeeds(Settings settings, double ethPriceUsd,
                         std::optional<std::int64_t> ethPriceAt, Listener listener,
                         std::function<std::int64_t()> nowMs)
    : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->price = ethPriceUsd;
  state_->at = ethPriceAt;
  state_->listener = std::move(listener);
  state_->now = std::move(nowMs);
  // Gives utcClock() a text before startClock() is called; the constructor arms no timer.
  state_->clock = utcClockText(std::chrono::system_clock::now());
}

MarketFeeds::~MarketFeeds() {
  // Requests under way keep the State alive, so the flag tells them to stop and clearing the
  // listener releases whatever its callbacks captured. The timers hold only a raw pointer and must
  // be removed before the share is dropped.
  state_->alive = false;
  state_->listener = {};
  if (state_->pollSource) g_source_remove(state_->pollSource);
  if (state_->clockSource) g_source_remove(state_->clockSource);
  state_->pollSource = state_->clockSource = 0;
}

platform::Task<double> MarketFeeds::refreshEthPrice(bool force) {
  // The coroutine gets its own share of the State, so the task does not depend on this object's
  // lifetime.
  return refreshPrice(state_, force);
}

platform::Task<void> MarketFeeds::refreshGasPrice() {
  return refreshGas(state_);
}

void MarketFeeds::startPoll() {
  if (state_->pollSource) return;
  // Armed before the first poll, because restartPoll() does nothing while `pollSource` is 0.
  state_->pollSource = g_timeout_add(kPollMs, onPollTick, state_.get());
  pollNow(state_);
}

void MarketFeeds::startClock() {
  if (state_->clockSource) return;
  // Ticks at once so that a clock resumed after stopClock() does not show its old text for another
  // second.
  tickClock(*state_);
  state_->clockSource = g_timeout_add(kClockMs, onClockTick, state_.get());
}

double MarketFeeds::ethPriceUsd() const {
  return state_->price;
}
std::optional<std::int64_t> MarketFeeds::ethPriceAt() const {
  return state_->at;
}
std::optional<double> MarketFeeds::gasPriceWei() const {
  return state_->gasWei;
}

// The reference is into the State, and the next accepted gas price changes the text behind it.
const std::string& MarketFeeds::gasPriceGwei() const {
  return state_->gas;
}
void MarketFeeds::stopClock() {
  if (state_->clockSource) g_source_remove(state_->clockSource);
  // Back to 0, or startClock() would take the clock for running and return.
  state_->clockSource = 0;
}

const std::string& MarketFeeds::utcClock() const {
  return state_->clock;
}

}  // namespace varkesto::chain
