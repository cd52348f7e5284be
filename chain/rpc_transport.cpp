#include "chain/rpc_transport.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <variant>

#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "platform/worker_call.hpp"

namespace varkesto::chain {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxBodyBytes = platform::kMaxAnswerBytes;
// Answers from this size on are read on a worker thread: a full log range takes the main loop
// for tens of ms.
constexpr std::size_t kReadOnWorker = 256 * 1024;
constexpr int kRetries = 3;

// One counter for every request of the process, retries included.
std::uint64_t nextId = 0;

/// A failed attempt, and the delay a "Retry-After" header asks for (nullopt: none given).
struct Attempt {
  ChainError error;
  std::optional<std::chrono::milliseconds> retryAfter;
};

bool isTransientRpcCode(std::int64_t code) noexcept {
  return code == -1 || code == -32005 || code == -32603 || code == 429;
}

bool isTransientHttpStatus(unsigned status) noexcept {
  switch (status) {
    case 403:
    case 408:
    case 413:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

bool retried(const ChainError& e) {
  switch (e.kind()) {
    case ChainError::Kind::Rpc:
      return e.code() && isTransientRpcCode(*e.code());
    case ChainError::Kind::Http:
      return isTransientHttpStatus(e.status());
    case ChainError::Kind::NoAnswer:
      return true;
    case ChainError::Kind::Invalid:
      return false;
  }
  return false;
}

// A header with a digit in it replaces the delay: the number it begins with, in seconds; a date,
// which begins with no number, means no wait at all.
std::optional<std::chrono::milliseconds> retryAfterDelay(const std::optional<std::string>& header,
                                                         std::chrono::seconds cap) {
  if (!header ||
      std::none_of(header->begin(), header->end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), seconds);
  if (end == header->data()) return 0ms;
  const auto most = static_cast<std::uint64_t>(cap.count());
  if (ec == std::errc::result_out_of_range || seconds > most) seconds = most;
  return std::chrono::seconds(seconds);
}

std::string withRequest(const std::string& what, const std::string& request) {
  return what + " Request body: " + request;
}

ChainError rpcError(const Json& error, const std::string& request) {
  std::optional<std::int64_t> code;
  auto c = error.is_object() ? error.find("code") : error.end();
  if (c != error.end() && c->is_number_integer()) code = c->get<std::int64_t>();
  std::string message = error.dump();
  if (error.is_object()) {
    auto m = error.find("message");
    if (m != error.end() && m->is_string()) message = platform::bodyText(m->get<std::string>());
  }
  std::string text =
      message + " (RPC error " + (code ? std::to_string(*code) : "without code") + ")";
  std::optional<std::string> data;
  if (error.is_object() && error.contains("data")) {
    text += " Data: " + error["data"].dump();
    if (error["data"].is_string()) data = error["data"].get<std::string>();
  }
  return ChainError(ChainError::Kind::Rpc, withRequest(text, request), code, 0, std::move(data));
}

/// One attempt: the "result", or the failure with any Retry-After delay.
platform::Task<std::variant<Json, Attempt>> attempt(const std::string& endpoint,
                                                    const std::string& request, RpcLimits limits,
                                                    bool oneShot) {
  // Built before the co_await: g++ 12 cannot keep array temporaries in a coroutine frame.
  platform::HttpRequest http{.method = "POST",
                             .url = endpoint,
                             .headers = {{"Content-Type", "application/json"}},
                             .body = request,
                             .timeout = limits.total,
                             .headersTimeout = limits.headers,
                             .maxBodyBytes = kMaxBodyBytes,
                             .oneShot = oneShot};
  platform::HttpResponse answer;
  try {
    answer = co_await platform::fetch(std::move(http));
  } catch (const platform::HttpError& e) {
    co_return Attempt{
        ChainError(ChainError::Kind::NoAnswer,
                   withRequest(std::string("HTTP request failed: ") + e.what() + ".", request)),
        std::nullopt};
  }
  bool ok = answer.status >= 200 && answer.status < 300;
  auto type = answer.header("Content-Type");
  bool jsonType = type && type->rfind("application/json", 0) == 0;
  // Too deep, too many members or a number out of range counts as unreadable: no exception.
  std::optional<Json> body;
  std::string unreadable;
  try {
    if (!jsonType && answer.body.empty()) {
      body = Json::object();
    } else if (answer.body.size() < kReadOnWorker) {
      body = platform::readJson(answer.body);
    } else {
      std::function<Json()> read = [text = answer.body] { return platform::readJson(text); };
      body = co_await platform::onWorker(std::move(read));
    }
  } catch (const platform::JsonError& e) {
    unreadable = std::string(" (") + e.what() + ")";
    body = Json();
  }
  bool readable = unreadable.empty();
  auto error = readable && body->is_object() ? body->find("error") : body->end();
  bool hasError = readable && body->is_object() && error != body->end();
  if (!ok) {
    bool rpcAnswer = hasError && error->is_object() && error->contains("code") &&
                     (*error)["code"].is_number() && error->contains("message") &&
                     (*error)["message"].is_string();
    if (rpcAnswer) co_return Attempt{rpcError(*error, request), std::nullopt};
    co_return Attempt{
        ChainError(ChainError::Kind::Http,
                   withRequest("HTTP request failed with status " + std::to_string(answer.status) +
                                   ": " + platform::bodyText(answer.body),
                               request),
                   std::nullopt, answer.status),
        retryAfterDelay(answer.header("Retry-After"), limits.maxRetryAfter)};
  }
  if (hasError) co_return Attempt{rpcError(*error, request), std::nullopt};
  if (!readable || !body->is_object() || !body->contains("result"))
    co_return Attempt{
        ChainError(ChainError::Kind::NoAnswer,
                   withRequest("Invalid JSON-RPC answer (status " + std::to_string(answer.status) +
                                   ")" + unreadable + ": " + platform::bodyText(answer.body),
                               request),
                   std::nullopt, answer.status),
        std::nullopt};
  co_return std::move((*body)["result"]);
}

}  // namespace

std::uint64_t RpcTransport::peekNextId() {
  return nextId;
}

platform::Task<RpcResult> RpcTransport::request(std::string method, std::optional<Json> params) {
  // A broadcast is sent once, not even again on a fresh connection: a second send could be
  // refused for the transaction the node already took from the first.
  const int retries = method == "eth_sendRawTransaction" ? 0 : kRetries;
  for (int retry = 0;; ++retry) {
    Json object;
    object["jsonrpc"] = "2.0";
    object["id"] = nextId++;
    object["method"] = method;
    if (params) object["params"] = *params;
    std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto outcome = co_await attempt(endpoint_, text, limits_, retries == 0);
    if (auto* result = std::get_if<Json>(&outcome)) co_return RpcResult{std::move(*result), text};
    auto& failed = std::get<Attempt>(outcome);
    if (retry >= retries || !retried(failed.error)) throw failed.error;
    co_await platform::sleep(failed.retryAfter.value_or(limits_.firstRetryDelay * (1 << retry)));
  }
}

}  // namespace varkesto::chain
