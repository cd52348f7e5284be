/*
 * Tests MarketFeeds and its two text helpers against one local HTTP server that plays both the
 * price service and the chain node. A test sets the replies and the clock in Services, builds the
 * feeds through feeds(), runs a refresh, the poll or the clock, and then compares the request
 * counts, the recorded callbacks and the getters. Time for price ages comes from Services::now, so
 * limits can be checked to the millisecond. An answer that cannot be used must leave the earlier
 * price, its time and the gas text as they were.
 */
#include "chain/market_feeds.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/test_server.hpp"

namespace varkesto::chain {
namespace {

using platform::runBlocking;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using varkesto::testing::RecordedRequest;
using varkesto::testing::Reply;
using varkesto::testing::TestServer;

// Milliseconds since the Unix epoch, like the times the feeds take and give back, so thirty
// seconds are 30,000 here.
constexpr std::int64_t kNow = 1'700'000'000'000;
const std::vector<platform::HttpHeader> kJson{{"Content-Type", "application/json"}};

/// A price service and a chain node in one server, each answering what the test sets.
struct Services {
  // The method alone decides who is asked: GET is the price service, the rest the node. The reply
  // is read when a request comes in, so a test may change price or gas after construction, as long
  // as it does so before the request.
  Services()
      : server([this](const RecordedRequest& r) {
          return r.method == "GET" ? (++priceRequests, price) : (++gasRequests, gas);
        }) {}
  // The callbacks and the clock capture this object, so Services must outlive the feeds and stay
  // where it is. The price and its time stand for what an earlier run stored; no time at all
  // stands for a stored value that was not a number.
  MarketFeeds feeds(double price, std::optional<std::int64_t> at) {
    return MarketFeeds({server.baseUrl(), server.baseUrl() + "/rpc"}, price, at,
                       {.ethPrice =
                            [this](double p, std::int64_t t) {
                              accepted.push_back({p, t});
                            },
                        .gasPrice = [this](const std::string& g) { gasTexts.push_back(g); }},
                       [this] { return now; });
  }
  Reply price = {.body = R"({"ethereum":{"usd":2500.5}})", .headers = kJson};
  // This is 1,000,000,000 wei, shown as 1.00. The feeds show 1.06 before any answer, so an answer
  // that was taken can be told from one that was ignored.
  Reply gas = {.body = R"({"jsonrpc":"2.0","id":1,"result":"0x3b9aca00"})", .headers = kJson};
  int priceRequests = 0;
  int gasRequests = 0;
  std::int64_t now = kNow;
  std::vector<std::pair<double, std::int64_t>> accepted;
  std::vector<std::string> gasTexts;
  // Declared last because its handler uses the members above: they are built before the server can
  // answer and destroyed only after it is gone.
  TestServer server;
};

// Waits by running the event loop rather than putting the thread to sleep, so timers and answers
// under way go on during the span.
void runFor(std::chrono::milliseconds span) {
  runBlocking(platform::sleep(span));
}

TEST(market_feeds, gas_price_text_has_two_decimals) {
  struct Case {
    std::string result;
    std::optional<std::string> gwei;
  };
  // The exact tie of 0.125 gwei is what tells rounding up (0.13) from rounding to even (0.12);
  // 0.375 gives 0.38 under both rules. A price that is not zero may still read 0.00, as 0.004
  // does. Length is no limit in itself: 300 leading zeros change nothing, while 2^1200 is beyond
  // the largest double and gives no text.
  const Case cases[] = {
      {"0x3f2e1a80", "1.06"},  // 1,060,000,000 wei
      {"0x17d7840", "0.03"},   // 25,000,000
      {"0x3d0900", "0.00"},    // 4,000,000
      {"0x3b9aca00", "1.00"},  // 1,000,000,000
      {"0x773594000", "32.00"},
      {"0x7735940", "0.13"},     // 125,000,000: an exact tie goes up
      {"0x165a0bc0", "0.38"},    // 375,000,000
      {"3b9aca00", "1.00"},      // no prefix
      {"0x3b9aca00zz", "1.00"},  // the longest run of hex digits
      {"0x", std::nullopt},
      {"zz", std::nullopt},
      {"0x" + std::string(64, 'f'),  // 2^256 - 1 wei, as the double reads it
       "115792089237316202635286580930003114402914359239303140100271744483328.00"},
      {"0x1" + std::string(300, '0'), std::nullopt},        // 2^1200: no "inf"
      {"0x" + std::string(300, '0') + "3b9aca00", "1.00"},  // leading zeros
  };
  for (const auto& c : cases) EXPECT_EQ(gasPriceGweiText(c.result), c.gwei) << c.result;
}

TEST(market_feeds, clock_is_utc_in_any_time_zone) {
  // Taking off the remainder of the day, 80,000 seconds, leaves midnight UTC; 09:05:03 is then
  // added. One-digit hours, minutes and seconds show that each is padded with a zero. Two of the
  // zones below are off by a part of an hour, so a local time would show in the minutes too.
  const auto at = std::chrono::system_clock::from_time_t(1700000000 - 1700000000 % 86400 +
                                                         9 * 3600 + 5 * 60 + 3);
  const char* saved = std::getenv("TZ");
  // Copied before the loop, since setenv may change or free the text that getenv pointed to.
  std::string before = saved ? saved : "";
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/Los_Angeles", "Pacific/Chatham"}) {
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(utcClockText(at), "09:05:03 UTC") << zone;
  }
  // TZ belongs to the whole process, so later tests would run in the last zone if it stayed. A
  // variable that was not set is removed again, because an empty TZ does not mean the same as
  // none.
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(market_feeds, cached_price_is_used_within_thirty_seconds) {
  struct Case {
    const char* name;
    double price;
    std::optional<std::int64_t> at;
    bool force;
    bool requested;
  };
  // NaN makes every ordering comparison false, so a test for price <= 0 alone would let it pass as
  // a usable price.
  const double nan = std::nan("");
  // The limit is strict: an age of 29,999 ms is still fresh, 30,000 ms is not. A fresh time does
  // not help a price that is zero or NaN, and a stored time of 0 makes the age as large as the
  // clock itself.
  const Case cases[] = {
      {"fresh", 3000, kNow - 29'999, false, false},
      {"fresh but forced", 3000, kNow - 1000, true, true},
      {"thirty seconds old", 3000, kNow - 30'000, false, true},
      {"fresh time, price zero", 0, kNow - 1000, false, true},
      {"fresh time, price not a number", nan, kNow - 1000, false, true},
      {"time not a number", 3000, std::nullopt, false, true},
      {"nothing stored", 2450, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Services services;
    auto feeds = services.feeds(c.price, c.at);
    double given = runBlocking(feeds.refreshEthPrice(c.force));
    EXPECT_EQ(services.priceRequests, c.requested ? 1 : 0);
    if (c.requested) {
      EXPECT_EQ(given, 2500.5);
      EXPECT_EQ(feeds.ethPriceAt(), kNow);
      EXPECT_EQ(services.accepted, (std::vector<std::pair<double, std::int64_t>>{{2500.5, kNow}}));
    } else {
      // A price from the cache is returned but not reported: the callback is for prices that were
      // fetched.
      EXPECT_EQ(given, c.price);
      EXPECT_TRUE(services.accepted.empty());
    }
  }
}

TEST(market_feeds, price_is_stamped_when_its_request_leaves) {
  Services services;
  auto feeds = services.feeds(2450, 0);
  services.price.delay = std::chrono::milliseconds(50);
  // The clock moves on while the answer is on its way.
  auto task = feeds.refreshEthPrice(false);
  // The task runs up to its first wait, so the request has left and the time has been taken before
  // the clock is moved. The 50 ms delay keeps the answer from coming first; a stamp taken on
  // arrival would read kNow + 5000.
  task.start();
  services.now = kNow + 5000;
  while (!task.done()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(feeds.ethPriceAt(), kNow);
  const auto& request = services.server.requests().at(0);
  EXPECT_EQ(request.path, "/api/v3/simple/price");
  EXPECT_EQ(request.query, "ids=ethereum&vs_currencies=usd");
}

TEST(market_feeds, unusable_price_answers_change_nothing) {
  struct Case {
    const char* name;
    Reply reply;
    std::string logged;  // empty: nothing is written
  };
  // An answer that parses but holds no positive number, or has an error status, is dropped in
  // silence, even when a 429 carries a good price. Only text the JSON reader rejects is logged.
  // The brackets of the deep case are never closed, yet the depth is what gets reported, as that
  // limit is reached first.
  const Case cases[] = {
      {"usd zero", {.body = R"({"ethereum":{"usd":0}})", .headers = kJson}, ""},
      {"usd a string", {.body = R"({"ethereum":{"usd":"2500"}})", .headers = kJson}, ""},
      {"no ethereum", {.body = R"({"bitcoin":{"usd":1}})", .headers = kJson}, ""},
      {"HTTP 429", {.status = 429, .body = R"({"ethereum":{"usd":2500}})", .headers = kJson}, ""},
      {"not JSON", {.body = "<html>busy</html>"}, "CoinGecko price fetch error: "},
      {"usd 1e999",
       {.body = R"({"ethereum":{"usd":1e999}})", .headers = kJson},
       "CoinGecko price fetch error: JSON number out of range: 1e999"},
      {"nested 100,000 deep",
       {.body = R"({"ethereum":{"usd":)" + std::string(100000, '[') + "}}", .headers = kJson},
       "CoinGecko price fetch error: JSON nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Services services;
    services.price = c.reply;
    auto feeds = services.feeds(2450, 0);
    // GoogleTest allows one capture of stderr at a time, so it is ended below before the next case
    // begins.
    CaptureStderr();
    EXPECT_EQ(runBlocking(feeds.refreshEthPrice(true)), 2450);
    std::string err = GetCapturedStderr();
    // The time stays 0 as well, so the old price does not pass for fresh and the next refresh asks
    // again.
    EXPECT_EQ(feeds.ethPriceAt(), 0);
    EXPECT_TRUE(services.accepted.empty());
    if (c.logged.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_THAT(err, HasSubstr(c.logged));
  }
}

TEST(market_feeds, unreachable_services_are_logged) {
  std::string url;
  {
    // The server lives for this block only; afterwards its URL names a port where nobody listens.
    TestServer gone([](const auto&) { return Reply{}; });
    url = gone.baseUrl();
  }
  MarketFeeds feeds({url, url}, 2450, 0, {});
  CaptureStderr();
  runBlocking(feeds.refreshEthPrice(true));
  runBlocking(feeds.refreshGasPrice());
  std::string err = GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("CoinGecko price fetch error: Failed to fetch"));
  EXPECT_THAT(err, HasSubstr("Gas price fetch error: Failed to fetch"));
  EXPECT_EQ(feeds.ethPriceUsd(), 2450);
  EXPECT_EQ(feeds.gasPriceGwei(), "1.06");
}

TEST(market_feeds, gas_price_request_is_fixed_and_bad_answers_are_ignored) {
  struct Case {
    const char* name;
    Reply reply;
    std::string gwei;
    std::string logged;
  };
  // The HTTP 500 case carries a good price, which shows that the status is checked before the
  // result is used. The error answer and the two results without hex digits are readable JSON and
  // go unlogged.
  const Case cases[] = {
      {"1 gwei",
       {.body = R"({"jsonrpc":"2.0","id":1,"result":"0x3b9aca00"})", .headers = kJson},
       "1.00",
       ""},
      {"error answer",
       {.body = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"x"}})",
        .headers = kJson},
       "1.06",
       ""},
      {"empty result",
       {.body = R"({"jsonrpc":"2.0","id":1,"result":""})", .headers = kJson},
       "1.06",
       ""},
      {"not hex",
       {.body = R"({"jsonrpc":"2.0","id":1,"result":"0xzz"})", .headers = kJson},
       "1.06",
       ""},
      {"HTTP 500",
       {.status = 500, .body = R"({"result":"0x3b9aca00"})", .headers = kJson},
       "1.06",
       ""},
      {"not JSON", {.body = "oops"}, "1.06", "Gas price fetch error: "},
      {"2^1200 wei",
       {.body = R"({"jsonrpc":"2.0","id":1,"result":"0x1)" + std::string(300, '0') + "\"}",
        .headers = kJson},
       "1.06",
       ""},
      {"a number out of range",
       {.body = R"({"jsonrpc":"2.0","id":1,"result":1e999})", .headers = kJson},
       "1.06",
       "Gas price fetch error: JSON number out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Services services;
    services.gas = c.reply;
    auto feeds = services.feeds(2450, 0);
    CaptureStderr();
    runBlocking(feeds.refreshGasPrice());
    std::string err = GetCapturedStderr();
    EXPECT_EQ(feeds.gasPriceGwei(), c.gwei);
    if (c.logged.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_THAT(err, HasSubstr(c.logged));
    const auto& request = services.server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/rpc");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Compared as text, so the order of the keys counts too. The id is 1 each time, unlike the
    // running ids of RpcTransport.
    EXPECT_EQ(request.body, R"({"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1})");
  }
}

TEST(market_feeds, poll_refreshes_both_and_an_accepted_price_brings_one_more_gas_request) {
  Services services;
  auto feeds = services.feeds(2450, 0);
  feeds.startPoll();
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(services.priceRequests, 1) << "the restart is answered from the cache";
  // The accepted price restarts the poll, which asks for both again. The price just stamped has
  // age 0, as the test clock stands still, so only gas goes out a second time: one price request,
  // two for gas.
  EXPECT_EQ(services.gasRequests, 2);
  EXPECT_EQ(feeds.gasPriceGwei(), "1.00");
}

TEST(market_feeds, poll_with_a_fresh_stored_price_asks_only_for_gas) {
  Services services;
  auto feeds = services.feeds(3000, kNow - 10'000);
  feeds.startPoll();
  runFor(std::chrono::milliseconds(200));
  // At 10 seconds old the stored price is used, so none is accepted, the poll is not restarted and
  // gas is asked for once.
  EXPECT_EQ(services.priceRequests, 0);
  EXPECT_EQ(services.gasRequests, 1);
}

TEST(market_feeds, feeds_gone_before_the_answer_leave_nothing_behind) {
  Services services;
  services.price.delay = std::chrono::milliseconds(100);
  services.gas.delay = std::chrono::milliseconds(100);
  {
    auto feeds = services.feeds(2450, 0);
    feeds.startPoll();
    feeds.startClock();
    // The feeds are destroyed after about 20 ms, while both answers are due at 100 ms. The 250 ms
    // below outlast them, so a callback from a late answer would be seen in the records.
    runFor(std::chrono::milliseconds(20));
  }
  runFor(std::chrono::milliseconds(250));
  EXPECT_TRUE(services.accepted.empty());
  EXPECT_TRUE(services.gasTexts.empty());
}

TEST(market_feeds, clock_starts_with_the_current_text) {
  Services services;
  std::vector<std::string> ticks;
  MarketFeeds feeds({services.server.baseUrl(), services.server.baseUrl()}, 2450, 0,
                    {.clock = [&](const std::string& t) { ticks.push_back(t); }});
  feeds.startClock();
  // No event loop has run yet, so the first text must come from inside startClock itself.
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_THAT(ticks[0], ::testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC"));
  // One and a half seconds leave room for the tick after one second but not for another at two.
  runFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(ticks.size(), 2u);
}

}  // namespace
}  // namespace varkesto::chain
