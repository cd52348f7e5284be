#pragma once
// An HTTP answer made of fuzz input: a status, a few header choices and the body.
#include "platform/http.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace varkesto::fuzz {

/// One byte picks the status, one the Content-Type and Retry-After; a line is the body (the
/// rest when it is the last).
inline platform::HttpResponse fakeAnswer(FuzzInput& in, bool lastAnswer) {
  static constexpr unsigned kStatuses[] = {200, 200, 200, 201, 204, 400, 403, 404,
                                           429, 500, 502, 503, 504, 301, 100, 599};
  platform::HttpResponse answer;
  answer.status = kStatuses[in.byte() % 16];
  std::uint8_t headers = in.byte();
  if (headers & 1) answer.headers.push_back({"Content-Type", "application/json"});
  if (headers & 2) answer.headers.push_back({"Content-Type", "text/plain"});
  // No long waits: a delay of 0 s or a date (no delay); the cap itself is tested elsewhere.
  if (headers & 4) answer.headers.push_back({"Retry-After", (headers & 8) ? "0" : "Wed, 1 Jan"});
  answer.body = std::string(lastAnswer ? in.rest() : in.line());
  return answer;
}

/// Sets a fetch fake that answers each request from `in` (a network failure once it is spent,
/// or when a status byte asks for one) and clears it at the end of scope.
class FakeFetch {
 public:
  explicit FakeFetch(FuzzInput& in) {
    platform::setFetchFake([&in](const platform::HttpRequest&) {
      if (in.empty())
        throw platform::HttpError(platform::HttpError::Kind::NoAnswer, "Failed to fetch: spent");
      return fakeAnswer(in, false);
    });
  }
  FakeFetch(const FakeFetch&) = delete;
  FakeFetch& operator=(const FakeFetch&) = delete;
  ~FakeFetch() { platform::setFetchFake({}); }
};

}  // namespace varkesto::fuzz
