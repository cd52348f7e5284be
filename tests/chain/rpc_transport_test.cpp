/*
 * Runs RpcTransport against local nodes with scripted replies and checks which failures it sends
 * again, how long it waits in between and which ChainError it ends with. ScriptedNode notes when
 * each request arrives, and the gaps between arrivals are the waits, so these tests run in real
 * time. Request ids come from one counter for the whole process, so tests read peekNextId() just
 * before a request and reckon from there.
 */
#include "chain/rpc_transport.hpp"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/test_server.hpp"

namespace varkesto::chain {
namespace {

using namespace std::chrono_literals;
using platform::runBlocking;
using ::testing::HasSubstr;
using varkesto::testing::Reply;
using varkesto::testing::TestServer;
using Clock = std::chrono::steady_clock;

const std::vector<platform::HttpHeader> kJson{{"Content-Type", "application/json"}};

Reply json(unsigned status, std::string body) {
  return {.status = status, .body = body, .headers = kJson};
}
Reply rpcError(int code, std::string message) {
  return json(200, R"({"jsonrpc":"2.0","id":0,"error":{"code":)" + std::to_string(code) +
                       R"(,"message":")" + message + R"("}})");
}
// The id is 0 whatever id the request had, so the tests hold only while the transport does not
// match ids.
const Reply kOk = json(200, R"({"jsonrpc":"2.0","id":0,"result":"0x2a"})");
const Reply k503 = {.status = 503, .body = "busy"};

/// A node that gives `replies` in turn (the last one again for any further request) and notes
/// when each request came.
struct ScriptedNode {
  // The arrival is noted before the reply is picked, so the first request gets index 0. With two
  // replies the third request gets min(3, 2) - 1 = 1, the last one again. The script must hold at
  // least one reply, or the index would wrap around.
  explicit ScriptedNode(std::vector<Reply> script)
      : replies(std::move(script)), server([this](const auto&) {
          arrivals.push_back(Clock::now());
          return replies[std::min(arrivals.size(), replies.size()) - 1];
        }) {}
  // Gives one gap fewer than there were arrivals. A gap also holds the time the attempt itself
  // took, so it is somewhat longer than the pure wait.
  std::vector<std::chrono::milliseconds> gaps() const {
    std::vector<std::chrono::milliseconds> out;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      out.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]));
    return out;
  }
  std::vector<Reply> replies;
  std::vector<Clock::time_point> arrivals;
  // Declared last, so the handler finds the replies and arrivals built and they outlive the
  // server.
  TestServer server;
};

// A failure that may pass is tried up to four times, with waits that double from 150 ms: statuses
// 503 and 429, unreadable 2xx bodies, and the JSON-RPC codes -32603 and -32005. Other refusals,
// such as 400, 404 or -32000, are final at once, and a broadcast is sent once even on a 503.
TEST(rpc_transport, retries_by_the_table) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string method;
    std::size_t attempts;
    std::vector<std::chrono::milliseconds> waits;  // at least these, and not much more
    std::optional<ChainError::Kind> failure;       // nullopt: gives "0x2a"
    std::string inMessage;
  };
  // More than the transport accepts as one answer, so it ends as NoAnswer although the status is
  // 200.
  const std::string big(12 * 1024 * 1024, ' ');
  // A 400 whose body is a JSON-RPC error counts as Rpc, not Http. An error nested too deep is an
  // unreadable answer, so it is retried although the -32000 inside would be final. A Retry-After
  // in seconds replaces the 150 ms, and a date leads to no wait at all. NUL bytes come out as
  // U+FFFD; those literals are split before "after" because a hex escape would take in the a as
  // one more digit.
  const Case cases[] = {
      {"503 three times, then 200",
       {k503, k503, k503, kOk},
       "eth_chainId",
       4,
       {150ms, 300ms, 600ms},
       {},
       ""},
      {"503 four times",
       {k503},
       "eth_chainId",
       4,
       {150ms, 300ms, 600ms},
       ChainError::Kind::Http,
       "503"},
      {"400 with a JSON-RPC error",
       {json(400,
             R"({"jsonrpc":"2.0","id":0,"error":{"code":-32602,"message":"invalid argument 0"}})")},
       "eth_chainId",
       1,
       {},
       ChainError::Kind::Rpc,
       "invalid argument 0 (RPC error -32602)"},
      {"400 with plain text",
       {{.status = 400, .body = "bad request text"}},
       "eth_chainId",
       1,
       {},
       ChainError::Kind::Http,
       "status 400: bad request text"},
      {"-32000 is final",
       {rpcError(-32000, "execution reverted")},
       "eth_call",
       1,
       {},
       ChainError::Kind::Rpc,
       "execution reverted (RPC error -32000)"},
      {"-32603 is retried",
       {rpcError(-32603, "internal error")},
       "eth_call",
       4,
       {150ms, 300ms, 600ms},
       ChainError::Kind::Rpc,
       "internal error"},
      {"-32005 then 200",
       {rpcError(-32005, "limit exceeded"), kOk},
       "eth_call",
       2,
       {150ms},
       {},
       ""},
      {"429 with Retry-After: 2",
       {{.status = 429, .headers = {{"Retry-After", "2"}}}, kOk},
       "eth_call",
       2,
       {2000ms},
       {},
       ""},
      {"429 with a Retry-After date",
       {{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}, kOk},
       "eth_call",
       2,
       {0ms},
       {},
       ""},
      {"404 is final",
       {{.status = 404, .body = "no such path"}},
       "eth_call",
       1,
       {},
       ChainError::Kind::Http,
       "404"},
      {"an unreadable 2xx body is retried",
       {{.status = 200, .body = "<html>"}, kOk},
       "eth_call",
       2,
       {150ms},
       {},
       ""},
      {"12 MB answers",
       {{.status = 200, .body = big}},
       "eth_call",
       4,
       {150ms, 300ms, 600ms},
       ChainError::Kind::NoAnswer,
       "exceeds"},
      {"an answer nested 100,000 deep in the error data",
       {json(200, R"({"jsonrpc":"2.0","id":0,"error":{"code":-32000,"message":"m","data":)" +
                      std::string(100000, '[') + std::string(100000, ']') + "}}")},
       "eth_call",
       4,
       {150ms, 300ms, 600ms},
       ChainError::Kind::NoAnswer,
       "JSON nested deeper than 64 levels"},
      {"a result nested 100,000 deep",
       {json(200, R"({"jsonrpc":"2.0","id":0,"result":)" + std::string(100000, '{') + "}")},
       "eth_call",
       4,
       {150ms, 300ms, 600ms},
       ChainError::Kind::NoAnswer,
       "nested deeper"},
      {"a number out of range",
       {json(200, R"({"jsonrpc":"2.0","id":0,"result":1e999})")},
       "eth_call",
       4,
       {150ms, 300ms, 600ms},
       ChainError::Kind::NoAnswer,
       "JSON number out of range: 1e999"},
      {"a NUL byte in an error body",
       {{.status = 400, .body = std::string("before\0after", 12)}},
       "eth_call",
       1,
       {},
       ChainError::Kind::Http,
       "status 400: before\xEF\xBF\xBD"
       "after"},
      {"a NUL byte in a JSON-RPC message",
       {rpcError(-32000, "before\\u0000after")},
       "eth_call",
       1,
       {},
       ChainError::Kind::Rpc,
       "before\xEF\xBF\xBD"
       "after (RPC error -32000)"},
      {"no retry of a broadcast",
       {k503, kOk},
       "eth_sendRawTransaction",
       1,
       {},
       ChainError::Kind::Http,
       "503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node(c.replies);
    RpcTransport transport(node.server.baseUrl());
    std::optional<ChainError> error;
    try {
      auto answer = runBlocking(transport.request(c.method, Json::array()));
      EXPECT_EQ(answer.result, "0x2a");
    } catch (const ChainError& e) {
      // Copied out, since the caught exception is gone after this block and the checks on it come
      // further down.
      error = e;
    }
    EXPECT_EQ(node.arrivals.size(), c.attempts);
    auto gaps = node.gaps();
    // Stops the case here on a wrong count, as the loop below uses the same index for both lists.
    ASSERT_EQ(gaps.size(), c.waits.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_GE(gaps[i], c.waits[i]) << "wait " << i;
      // Half the wait again plus 100 ms is allowed for the request itself: a wait of 150 ms must
      // stay under 325 ms. Where no wait is expected, the next request must come within 100 ms,
      // which rules out the usual 150 ms.
      EXPECT_LT(gaps[i], c.waits[i] * 3 / 2 + 100ms) << "wait " << i;
    }
    ASSERT_EQ(error.has_value(), c.failure.has_value()) << (error ? error->what() : "");
    // Cases that succeed end here; their result was checked inside the try block.
    if (!error) continue;
    EXPECT_EQ(error->kind(), *c.failure);
    EXPECT_THAT(error->what(), HasSubstr(c.inMessage));
    // The request that failed is in the message, braces and all.
    EXPECT_THAT(error->what(), HasSubstr("\"method\":\"" + c.method + "\""));
  }
}

// The node closes its kept connection just as the next request goes: a read is sent again on a
// fresh one, a broadcast never (the node may have taken it; a second send could be refused for it).
TEST(rpc_transport, a_broadcast_is_not_sent_again_after_a_kept_connection_closed) {
  const Reply cut{.cut = ""};
  struct Case {
    const char* method;
    std::size_t arrivals;
    bool answered;
  } cases[] = {{"eth_call", 3, true}, {"eth_sendRawTransaction", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The first reply serves eth_chainId, the cut meets the method under test, and the last reply
    // is there for a second send. That makes three arrivals for the read and two for the
    // broadcast.
    ScriptedNode node({kOk, cut, kOk});
    RpcTransport transport(node.server.baseUrl());
    // Leaves an open connection behind for the next request to reuse; without it there would be no
    // kept connection to lose.
    EXPECT_EQ(runBlocking(transport.request("eth_chainId", Json::array())).result, "0x2a");
    bool answered = true;
    try {
      runBlocking(transport.request(c.method, Json::array()));
    } catch (const ChainError& e) {
      answered = false;
      EXPECT_EQ(e.kind(), ChainError::Kind::NoAnswer) << e.what();
    }
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(node.arrivals.size(), c.arrivals);
  }
}

TEST(rpc_transport, every_request_ends_by_its_limits) {
  // Short limits stand in for the real 10 s, 30 s and 60 s, which hold the same way.
  const RpcLimits limits{.headers = 300ms, .total = 600ms, .maxRetryAfter = 1s};
  struct Case {
    const char* name;
    Reply reply;
    std::size_t attempts;
    // Four attempts of 600 ms and the waits of 150, 300 and 600 ms make 3450 ms for the dripping
    // node. For the 503 each of the three waits is cut from a day to maxRetryAfter, one second.
    // The upper bounds leave 1.5 s for a slow machine.
    std::chrono::milliseconds atLeast, below;
    std::string inMessage;
  } cases[] = {
      // Headers at once, then one byte every 100 ms for 20 s: the whole-answer limit ends each
      // attempt, and the request fails after four.
      {"a node that drips its body",
       {.headers = kJson, .chunks = std::vector<std::string>(200, " "), .chunkDelay = 100ms},
       4,
       4 * 600ms + 1050ms,
       4 * 600ms + 1050ms + 1500ms,
       "no complete answer within 600 ms"},
      {"503 with Retry-After: 86400",
       {.status = 503, .body = "busy", .headers = {{"Retry-After", "86400"}}},
       4,
       3s,
       3s + 1500ms,
       "status 503: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node({c.reply});
    RpcTransport transport(node.server.baseUrl(), limits);
    auto began = Clock::now();
    try {
      runBlocking(transport.request("eth_call", Json::array()));
      // Reached only if the request succeeds; neither reply is one that could be accepted.
      ADD_FAILURE() << "no failure";
    } catch (const ChainError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.inMessage));
    }
    auto took = Clock::now() - began;
    EXPECT_EQ(node.arrivals.size(), c.attempts);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
  }
  // The limits the program runs with.
  EXPECT_EQ(RpcLimits{}.headers, 10s);
  EXPECT_EQ(RpcLimits{}.total, 30s);
  EXPECT_EQ(RpcLimits{}.maxRetryAfter, 60s);
}

TEST(rpc_transport, sends_one_compact_object_with_a_new_id_per_attempt) {
  ScriptedNode node({k503, kOk});
  RpcTransport transport(node.server.baseUrl());
  // Must be read right before the requests, as any other request in the process moves the counter.
  std::uint64_t n = RpcTransport::peekNextId();
  runBlocking(transport.request("eth_getBalance", Json::array({"0xAbC", "latest"})));
  runBlocking(transport.request("eth_maxPriorityFeePerGas"));
  const auto& seen = node.server.requests();
  ASSERT_EQ(seen.size(), 3u);
  auto id = [](std::uint64_t i) { return std::to_string(i); };
  // The first attempt has id n and its retry n + 1, with the rest of the body unchanged. The
  // letters of the address keep their case.
  EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","id":)" + id(n) +
                              R"(,"method":"eth_getBalance","params":["0xAbC","latest"]})");
  EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","id":)" + id(n + 1) +
                              R"(,"method":"eth_getBalance","params":["0xAbC","latest"]})");
  // A call made without parameters has no params member at all, rather than an empty list.
  EXPECT_EQ(seen[2].body,
            R"({"jsonrpc":"2.0","id":)" + id(n + 2) + R"(,"method":"eth_maxPriorityFeePerGas"})");
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST(rpc_transport, unreachable_node_fails_with_the_network_text_after_four_attempts) {
  // Taken from a server that is gone after the block, so each attempt is refused by the network
  // and no node sees it.
  std::string url;
  {
    TestServer gone([](const auto&) { return Reply{}; });
    url = gone.baseUrl();
  }
  RpcTransport transport(url);
  auto started = Clock::now();
  std::uint64_t n = RpcTransport::peekNextId();
  try {
    runBlocking(transport.request("eth_blockNumber"));
    ADD_FAILURE() << "no failure";
  } catch (const ChainError& e) {
    EXPECT_EQ(e.kind(), ChainError::Kind::NoAnswer);
    EXPECT_THAT(e.what(), HasSubstr("Failed to fetch"));
    // The message quotes the last request, and the fourth attempt has id n + 3.
    EXPECT_THAT(e.what(), HasSubstr(R"({"jsonrpc":"2.0","id":)" + std::to_string(n + 3)));
  }
  // An id is used up by every attempt, even one that reaches nobody.
  EXPECT_EQ(RpcTransport::peekNextId(), n + 4);
  // The sum of the three waits, 150 + 300 + 600 ms; refused connections add next to nothing.
  EXPECT_GE(Clock::now() - started, 1050ms);
}

// Takes ten seconds: the time limit is the node's, not the test's.
TEST(rpc_transport, node_that_sends_no_headers_for_ten_seconds_is_given_up_and_retried) {
  // The first answer is due at 10.5 s, half a second past the default limit for headers, so the
  // transport has to give up on it and ask again to get 0x2a.
  ScriptedNode node({{.status = 200, .body = "{}", .headers = kJson, .delay = 10500ms}, kOk});
  RpcTransport transport(node.server.baseUrl());
  EXPECT_EQ(runBlocking(transport.request("eth_chainId")).result, "0x2a");
  ASSERT_EQ(node.arrivals.size(), 2u);
  // The limit runs from the client's send, a little before the node sees the request arrive; on a
  // loaded machine (sanitizers, ctest -j) that little is up to a few hundred ms. A shorter limit
  // would still show: 5 s gives a gap near 5.15 s.
  EXPECT_GE(node.gaps()[0], 10000ms + 150ms - 250ms);
  // A transport that waited for the late reply before asking again could not do so before 10,500
  // ms. Giving up at 10 s and waiting 150 ms puts the second arrival near 10,150 ms.
  EXPECT_LT(node.gaps()[0], 10500ms);
}

}  // namespace
}  // namespace varkesto::chain
