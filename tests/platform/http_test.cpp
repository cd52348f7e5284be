/*
 * Exercises fetch over real loopback connections. A test starts a TestServer whose callback
 * chooses the Reply, runs fetch to its end with runBlocking, and compares the answer or error with
 * what the server recorded. The recorded clientPort identifies the connection: equal ports mean
 * that a kept one was used again. Inside a callback, server.requests() already holds the request
 * being answered, so its size serves as a count from 1. Where a test must let time pass or run
 * several requests together, it turns the main context itself.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

#include "tests/platform/test_server.hpp"

namespace varkesto::platform {
namespace {

using std::chrono::milliseconds;
using testing::Reply;
using testing::TestServer;

// Runs a fetch that is expected to fail and hands back its error for checking. If the fetch
// succeeds, the test is marked as failed and a placeholder error lets the caller carry on; an
// exception of another type passes through.
HttpError fetchError(HttpRequest request) {
  try {
    runBlocking(fetch(std::move(request)));
  } catch (const HttpError& e) {
    return e;
  }
  ADD_FAILURE() << "fetch did not fail";
  return HttpError(HttpError::Kind::NoAnswer, "");
}

TEST(fetch, answers_status_and_body_verbatim) {
  struct Case {
    unsigned status;
    std::string body;
  };
  // Statuses such as 404 and 500 come back as answers, not as exceptions. The bodies cover an
  // empty one, one with line breaks and trailing spaces that must survive, and one of 200000
  // bytes.
  const Case cases[] = {
      {200, R"({"ok":true})"},
      {500, "Internal error: {\"code\":-32601}\n  trailing spaces  "},
      {404, ""},
      {401, std::string(200000, 'x')},
  };
  for (const auto& c : cases) {
    TestServer server([&](const auto&) { return Reply{.status = c.status, .body = c.body}; });
    auto answer = runBlocking(fetch({.method = "GET", .url = server.baseUrl() + "/v1/x"}));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST(fetch, sends_method_path_headers_in_order_and_body) {
  TestServer server([](const auto&) {
    return Reply{.body = "{}", .headers = {{"X-Answer", "yes"}}};
  });
  auto answer = runBlocking(fetch({.method = "POST",
                                   .url = server.baseUrl() + "/v1/wallets?x=1",
                                   .headers = {{"Content-Type", "application/json"},
                                               {"Authorization", "Bearer k"},
                                               {"X-Extra", "1"}},
                                   .body = R"({"b":1,"a":2})"}));
  // The server sent X-Answer, so this lookup has to ignore letter case. A header that is absent
  // gives nullopt, which keeps it distinct from an empty one.
  EXPECT_EQ(answer.header("x-answer"), "yes");
  EXPECT_EQ(answer.header("X-Missing"), std::nullopt);
  ASSERT_EQ(server.requests().size(), 1u);
  const auto& req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/wallets");
  EXPECT_EQ(req.query, "x=1");
  EXPECT_EQ(req.body, R"({"b":1,"a":2})");
  EXPECT_EQ(req.header("content-type"), "application/json");
  std::vector<std::string> ours;
  // Headers that the HTTP library adds itself, such as Host, are passed over; what counts is the
  // order of the three set here.
  for (const auto& h : req.headers)
    if (h.name == "Content-Type" || h.name == "Authorization" || h.name == "X-Extra")
      ours.push_back(h.name);
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "Authorization", "X-Extra"}));
}

TEST(fetch, post_without_body_sends_no_content_type) {
  TestServer server([](const auto&) { return Reply{}; });
  runBlocking(fetch({.method = "POST",
                     .url = server.baseUrl() + "/v1/wallets/0xab/totp/setup",
                     .headers = {{"Authorization", "Bearer k"}}}));
  // A POST without a body must not be given a default type by the layers below.
  const auto& req = server.requests().at(0);
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.header("Content-Type"), std::nullopt);
}

TEST(fetch, no_answer_fails_with_failed_to_fetch) {
  // Takes its value from a server that is destroyed at the end of the inner block, which leaves a
  // well-formed address with that server gone.
  std::string url;
  {
    TestServer gone([](const auto&) { return Reply{}; });
    url = gone.baseUrl() + "/health";
  }
  // Three ways to get no answer: a server that has gone, a name under the reserved .invalid
  // domain, which does not resolve, and text that is no URL. They share one error kind and prefix.
  const std::string urls[] = {url, "http://name.invalid/health", "not a url"};
  for (const auto& u : urls) {
    auto e = fetchError({.method = "GET", .url = u});
    EXPECT_EQ(e.kind(), HttpError::Kind::NoAnswer) << u;
    EXPECT_EQ(std::string(e.what()).rfind("Failed to fetch: ", 0), 0u) << e.what();
    // Some reason has to follow the prefix.
    EXPECT_GT(std::string(e.what()).size(), std::string("Failed to fetch: ").size());
  }
}

TEST(fetch, time_limits) {
  // A limit of 0 milliseconds is off, so each row tests one limit alone.
  struct Case {
    const char* name;
    Reply reply;
    milliseconds timeout, headersTimeout;
    const char* message;  // nullptr: answered
  };
  // The whole limit covers the body too: a gap of 400 ms between chunks breaks 150 ms. The headers
  // limit ends once the headers are in, so the last row is answered although its 200 ms gap is
  // longer than its 100 ms limit.
  const Case cases[] = {
      {"whole limit, stalled headers",
       {.delay = milliseconds(3000)},
       milliseconds(150),
       milliseconds(0),
       "Failed to fetch: no complete answer within 150 ms"},
      {"whole limit, slow body",
       {.chunks = {"a", "b"}, .chunkDelay = milliseconds(400)},
       milliseconds(150),
       milliseconds(0),
       "Failed to fetch: no complete answer within 150 ms"},
      {"headers limit, stalled headers",
       {.delay = milliseconds(3000)},
       milliseconds(0),
       milliseconds(150),
       "Failed to fetch: no response headers within 150 ms"},
      {"headers limit, headers on time, slow body",
       {.chunks = {"a", "b"}, .chunkDelay = milliseconds(200)},
       milliseconds(0),
       milliseconds(100),
       nullptr},
  };
  for (const auto& c : cases) {
    TestServer server([&](const auto&) { return c.reply; });
    HttpRequest request{.method = "GET",
                        .url = server.baseUrl() + "/slow",
                        .timeout = c.timeout,
                        .headersTimeout = c.headersTimeout};
    if (!c.message) {
      EXPECT_EQ(runBlocking(fetch(request)).body, "ab") << c.name;
      continue;
    }
    auto e = fetchError(request);
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout) << c.name;
    EXPECT_STREQ(e.what(), c.message) << c.name;
  }
}

TEST(fetch, body_limit) {
  const std::string kilo(1000, 'k');
  struct Case {
    const char* name;
    Reply reply;
    bool tooLarge;
  };
  // The limit itself is allowed: 2500 bytes pass and 2501 do not. In the streamed row the chunks
  // add up to 1000, 2000, then 3000, so the third one crosses the limit.
  const Case cases[] = {
      {"announced", {.body = std::string(2501, 'x')}, true},
      {"exactly at the limit", {.body = std::string(2500, 'x')}, false},
      {"streamed", {.chunks = {kilo, kilo, kilo, kilo}, .chunkDelay = milliseconds(5)}, true},
  };
  for (const auto& c : cases) {
    TestServer server([&](const auto&) { return c.reply; });
    HttpRequest request{.method = "GET", .url = server.baseUrl() + "/big", .maxBodyBytes = 2500};
    if (!c.tooLarge) {
      EXPECT_EQ(runBlocking(fetch(request)).body.size(), 2500u) << c.name;
      continue;
    }
    auto e = fetchError(request);
    EXPECT_EQ(e.kind(), HttpError::Kind::BodyTooLarge) << c.name;
    EXPECT_STREQ(e.what(), "Response body exceeds 2500 bytes") << c.name;
  }
}

TEST(fetch, a_peer_keeps_its_connection_for_the_next_request) {
  TestServer first([](const auto& r) {
    if (r.path == "/slow") return Reply{.body = "late", .delay = milliseconds(3000)};
    return Reply{.body = "ok"};
  });
  TestServer second([](const auto&) { return Reply{.body = "ok"}; });
  // Alternating between the peers shows that a connection is kept for each of them; keeping just
  // the latest one would give new ports on every round.
  for (int i = 0; i < 4; ++i) {
    runBlocking(fetch({.method = "POST", .url = first.baseUrl() + "/rpc", .body = "{}"}));
    runBlocking(fetch({.method = "GET", .url = second.baseUrl() + "/x"}));
  }
  // A request cut by its time limit leaves the peer's next request an answer.
  EXPECT_EQ(
      fetchError({.method = "GET", .url = first.baseUrl() + "/slow", .timeout = milliseconds(100)})
          .kind(),
      HttpError::Kind::Timeout);
  EXPECT_EQ(runBlocking(fetch({.method = "GET", .url = first.baseUrl() + "/x"})).body, "ok");

  std::set<unsigned> firstPorts, secondPorts;
  // The first four requests are the /rpc calls. The two after them, /slow and /x, are left out
  // because a request cut by its limit may cost its connection.
  for (std::size_t i = 0; i < 4; ++i) firstPorts.insert(first.requests()[i].clientPort);
  for (const auto& r : second.requests()) secondPorts.insert(r.clientPort);
  EXPECT_EQ(firstPorts.size(), 1u);
  EXPECT_EQ(secondPorts.size(), 1u);
  // If no port had been recorded, zeros would also form a set of one and the checks above would
  // prove nothing.
  EXPECT_NE(*firstPorts.begin(), 0u);
  // Four /rpc calls, the one that timed out and the one after it; a resend of the /slow request
  // would make seven.
  EXPECT_EQ(first.requests().size(), 6u);
}

// A peer that answers the first request of a connection and then closes that kept connection
// just as the next request goes: the request is sent once more, on a fresh connection, when
// nothing of an answer came back, and never otherwise.
TEST(fetch, a_post_on_a_kept_connection_closed_as_it_went_is_sent_once_more) {
  const std::string partialHead = "HTTP/1.1 200 OK\r\nContent-Le";
  // Announces 10 body bytes and delivers 3, so the answer has begun but cannot be completed.
  const std::string partialBody = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
  struct Case {
    const char* name;
    std::optional<std::string> second, third;  // the cut of that request; nullopt: answered
    bool oneShot;
    // Three means the opening request, the lost one and its resend; two means that nothing was
    // sent again.
    std::size_t requests;  // that the peer received
    bool answered;
  };
  const Case cases[] = {
      {"closed as the request went", "", std::nullopt, false, 3, true},
      {"closed after part of the status line", partialHead, std::nullopt, false, 2, false},
      {"closed within the body", partialBody, std::nullopt, false, 2, false},
      {"a one-time request", "", std::nullopt, true, 2, false},
      {"the fresh connection closed too", "", "", false, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const auto&) {
      // Request 1 opens the connection, request 2 is the one that gets cut, and request 3 can only
      // be the resend.
      const std::size_t index = server.requests().size();
      if (index == 2 && c.second) return Reply{.cut = c.second};
      if (index == 3 && c.third) return Reply{.cut = c.third};
      return Reply{.body = index == 1 ? "first" : "again"};
    });
    HttpRequest request{.method = "POST",
                        .url = server.baseUrl() + "/v1/bundler/userop",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = R"({"userOp":{}})",
                        .timeout = milliseconds(5000),
                        .oneShot = c.oneShot};
    const HttpResponse first = runBlocking(fetch(request));
    EXPECT_EQ(first.body, "first");
    // A plain first answer must not carry the mark, or callers would doubt a result that is
    // certain.
    EXPECT_FALSE(first.resent);
    if (c.answered) {
      const HttpResponse again = runBlocking(fetch(request));
      EXPECT_EQ(again.body, "again");
      EXPECT_TRUE(again.resent);  // its caller reads a refusal in it as an unknown
    } else {
      auto e = fetchError(request);
      EXPECT_EQ(e.kind(), HttpError::Kind::NoAnswer);
      EXPECT_EQ(std::string(e.what()).rfind("Failed to fetch: ", 0), 0u) << e.what();
    }
    // In the answered row the caller made two calls while the server saw three requests; the extra
    // one is the resend made within fetch.
    const auto& got = server.requests();
    ASSERT_EQ(got.size(), c.requests);
    if (c.oneShot)
      EXPECT_NE(got[1].clientPort, got[0].clientPort);  // never on a kept connection
    else
      EXPECT_EQ(got[1].clientPort, got[0].clientPort);  // the kept connection
    if (got.size() == 3) {
      EXPECT_NE(got[2].clientPort, got[1].clientPort);  // a fresh one
      // The resend must be the same request, body and headers alike, not just another call to the
      // same path.
      EXPECT_EQ(got[2].body, got[1].body);
      EXPECT_EQ(got[2].header("Content-Type"), "application/json");
    }
  }
}

TEST(fetch, a_post_cut_by_a_time_limit_is_never_sent_again) {
  struct Case {
    const char* name;
    milliseconds timeout, headersTimeout;
  };
  // Each row sets one limit and leaves the other at 0. Both are far below the server's 3000 ms
  // delay, so the limit is what ends the request.
  const Case cases[] = {
      {"whole limit", milliseconds(200), milliseconds(0)},
      {"headers limit", milliseconds(0), milliseconds(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const auto&) {
      // The first request is answered at once to set up a kept connection, the situation in which
      // a resend would otherwise be possible.
      if (server.requests().size() == 1) return Reply{.body = "first"};
      return Reply{.body = "late", .delay = milliseconds(3000)};
    });
    HttpRequest request{.method = "POST", .url = server.baseUrl() + "/rpc", .body = "{}"};
    EXPECT_EQ(runBlocking(fetch(request)).body, "first");
    // The limits are set after the first call, so they apply just to the request that stalls.
    request.timeout = c.timeout;
    request.headersTimeout = c.headersTimeout;
    EXPECT_EQ(fetchError(request).kind(), HttpError::Kind::Timeout);
    // Time for a resend to arrive, had there been one.
    const gint64 until = g_get_monotonic_time() + 300'000;
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    // The opening request and the one that timed out. The peer may already have acted on the
    // latter, so a third would risk doing it twice.
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

TEST(fetch, a_post_to_a_peer_that_is_gone_fails_within_its_time) {
  // Held by pointer so that the server can be destroyed in mid-test while the request keeps its
  // URL.
  auto server = std::make_unique<TestServer>([](const auto&) { return Reply{.body = "ok"}; });
  HttpRequest request{.method = "POST",
                      .url = server->baseUrl() + "/rpc",
                      .body = "{}",
                      .timeout = milliseconds(2000)};
  EXPECT_EQ(runBlocking(fetch(request)).body, "ok");  // a kept connection
  server.reset();
  // The first round starts with a connection kept from the answered request, the second follows a
  // failure; both have to end the same way.
  for (int i = 0; i < 2; ++i) {
    const gint64 began = g_get_monotonic_time();
    EXPECT_EQ(fetchError(request).kind(), HttpError::Kind::NoAnswer);
    // The bound is the request's own 2000 ms in microseconds. With the NoAnswer kind above, it
    // shows that the loss was noticed and not waited out.
    EXPECT_LT(g_get_monotonic_time() - began, 2'000'000);
  }
}

// The body of the answer to `url`, noted in `order` when it arrives.
Task<void> noteAnswer(std::string url, std::vector<std::string>& order) {
  // Named before it is awaited: GCC 12 mishandles a braced temporary in a co_await.
  HttpRequest request{.method = "GET", .url = std::move(url)};
  auto answer = co_await fetch(std::move(request));
  // order belongs to the caller and must outlive the task. The test below ensures this by waiting
  // for three entries before it returns.
  order.push_back(answer.body);
}

TEST(fetch, a_slow_request_holds_no_other_request_to_its_peer_back) {
  TestServer server([](const auto& r) {
    if (r.path == "/slow") return Reply{.body = "late", .delay = milliseconds(400)};
    return Reply{.body = "ok"};
  });
  std::vector<std::string> order;
  // spawn does not wait for the answer, so the three requests are under way together; they advance
  // while the loop below turns the main context.
  spawn(noteAnswer(server.baseUrl() + "/slow", order), "slow");
  spawn(noteAnswer(server.baseUrl() + "/slow", order), "slow");
  spawn(noteAnswer(server.baseUrl() + "/fast", order), "fast");
  while (order.size() < 3) g_main_context_iteration(nullptr, TRUE);
  // The fast request starts last and must finish first. If the two slow ones used up the
  // connections allowed to a peer, "ok" would come after a "late".
  EXPECT_EQ(order, (std::vector<std::string>{"ok", "late", "late"}));
}

}  // namespace
}  // namespace varkesto::platform
