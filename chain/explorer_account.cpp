/*
 * Fetches an account's plain and internal transaction lists over HTTP, one after the other, and
 * reduces them to checked incoming ETH transfers. For each list a URL is built, the body is parsed
 * as JSON, and every entry read is either turned into a transfer or counted as ignored. A bad
 * entry therefore costs only itself, while a bad answer as a whole throws and discards what the
 * other list gave. No state is kept between calls: the caller supplies the start block and the
 * head.
 */
#include "chain/explorer_account.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "chain/chain_error.hpp"
#include "platform/http.hpp"
#include "platform/json_reading.hpp"
#include "wallet/hex.hpp"

namespace varkesto::chain {
namespace {

using platform::Json;

// The length cap keeps the later conversions in range: 19 digits stay below 2^64 for std::stoull,
// and 12 digits fit std::stoll.
bool isDigits(const std::string& s, std::size_t most) {
  return !s.empty() && s.size() <= most &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `digits` leaves out the prefix, so an address (40) must be 42 characters long and a hash (64)
// must be 66.
bool isHexOf(const std::string& s, std::size_t digits) {
  return s.size() == digits + 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && wallet::isHex(s);
}

// Hex addresses may arrive in EIP-55 mixed case or all lower case, so a plain comparison would
// miss equal ones.
bool sameText(std::string_view a, std::string_view b) {
  return wallet::lowerCase(a) == wallet::lowerCase(b);
}

// A member that is a string, "" otherwise: every field is compared as text.
std::string textOf(const Json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ChainError notAList(const std::string& why) {
  return ChainError(ChainError::Kind::Invalid, "Explorer answer is not an account list: " + why);
}

// Gives nullopt for an entry that fails a check, and the caller counts it. Strings are checked for
// shape before any conversion, so the number parsing below sees only digits of bounded length.
std::optional<IncomingEth> readEntry(const Json& entry, AccountList list, std::string_view address,
                                     std::uint64_t head) {
  if (!entry.is_object()) return std::nullopt;
  IncomingEth found;
  std::string to = textOf(entry, "to"), value = textOf(entry, "value"),
              block = textOf(entry, "blockNumber"), time = textOf(entry, "timeStamp");
  found.from = textOf(entry, "from");
  found.hash = textOf(entry, "hash");
  if (list == AccountList::Internal) {
    if (found.hash.empty()) found.hash = textOf(entry, "transactionHash");
    found.traceIndex = textOf(entry, "index");
    // The index tells apart several internal transfers within one transaction, so an entry without
    // one under either name is refused. A value such as "0_1_2" passes the shape check.
    if (found.traceIndex.empty()) found.traceIndex = textOf(entry, "traceId");
    std::string callType = textOf(entry, "callType");
    // A delegate or static call moves no ETH of its own, whatever value it shows.
    if (entry.contains("callType") && callType != "call") return std::nullopt;
    bool indexShape = !found.traceIndex.empty() && found.traceIndex.size() <= 32 &&
                      std::all_of(found.traceIndex.begin(), found.traceIndex.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '_'; });
    if (!indexShape) return std::nullopt;
  }
  // Transfers from the address to itself are dropped along with outgoing ones, since neither
  // brings ETH in.
  if (!isHexOf(to, 40) || !sameText(to, address) || !isHexOf(found.from, 40) ||
      sameText(found.from, address) || !isHexOf(found.hash, 64) ||
      textOf(entry, "isError") != "0" || !isDigits(value, 78) || !isDigits(block, 19) ||
      !isDigits(time, 12))
    return std::nullopt;
  found.value = wallet::BigInt(value);
  // 2^256 has 78 digits, but so do larger numbers, so the digit cap alone does not bound the
  // value. The shift leaves something above zero exactly when the value needs more than 256 bits.
  if (found.value <= 0 || (found.value >> 256) != 0) return std::nullopt;
  found.blockNumber = std::stoull(block);
  if (found.blockNumber > head) return std::nullopt;  // not a block the node has shown
  found.timeStamp = std::stoll(time);
  found.hash = wallet::lowerCase(found.hash);
  // The block hash is optional: a missing or misshapen one leaves the field empty and the entry
  // still counts.
  if (std::string blockHash = textOf(entry, "blockHash"); isHexOf(blockHash, 64))
    found.blockHash = wallet::lowerCase(blockHash);
  return found;
}

}  // namespace

std::string accountListUrl(std::string_view explorerUrl, AccountList list, std::string_view address,
                           std::uint64_t startBlock) {
  return std::string(explorerUrl) + "/api?module=account&action=" +
         (list == AccountList::Plain ? "txlist" : "txlistinternal") +
         "&address=" + std::string(address) + "&startblock=" + std::to_string(startBlock) +
         "&sort=asc";
}

std::vector<IncomingEth> parseAccountList(std::string_view body, AccountList list,
                                          std::string_view address, std::uint64_t head,
                                          std::size_t& ignored) {
  Json answer;
  try {
    answer = platform::readJson(body);
  } catch (const platform::JsonError& e) {
    throw notAList(e.what());
  }
  if (!answer.is_object()) throw notAList("not an object");
  std::string status = textOf(answer, "status");
  auto result = answer.find("result");
  if (result == answer.end()) throw notAList("no result");
  // "No transactions found" is status "0" with an empty list; other "0"s carry a reason text.
  if (status == "0" && result->is_array() && result->empty()) return {};
  // With status "0" and a text result, that text is the explorer's reason; it is cut to 200
  // characters to keep the error short.
  if (status != "1" || !result->is_array())
    throw notAList(status == "0" && result->is_string() ? result->get<std::string>().substr(0, 200)
                                                        : "status " + status);
  std::vector<IncomingEth> found;
  std::size_t read = 0;
  for (const auto& entry : *result) {
    // Ignored entries count towards the limit too, so 1000 entries of which 10 are refused give
    // 990 transfers. The list is requested in ascending order, so the entries cut off are the
    // latest.
    if (read++ == kMaxExplorerEntries) break;
    if (auto e = readEntry(entry, list, address, head))
      found.push_back(std::move(*e));
    else
      ++ignored;
  }
  return found;
}

platform::Task<std::vector<IncomingEth>> incomingEth(std::string explorerUrl, std::string address,
                                                     std::uint64_t startBlock, std::uint64_t head) {
  std::vector<IncomingEth> all;
  for (auto list : {AccountList::Plain, AccountList::Internal}) {
    platform::HttpRequest request{.method = "GET",
                                  .url = accountListUrl(explorerUrl, list, address, startBlock),
                                  .maxBodyBytes = platform::kMaxAnswerBytes};
    platform::HttpResponse answer;
    try {
      answer = co_await platform::fetch(std::move(request));
    } catch (const platform::HttpError& e) {
      throw ChainError(ChainError::Kind::NoAnswer,
                       std::string("Explorer unreachable: ") + e.what());
    }
    if (answer.status < 200 || answer.status > 299)
      throw ChainError(ChainError::Kind::Http, "Explorer answered " + std::to_string(answer.status),
                       std::nullopt, answer.status);
    // Starts at zero for each list because the parser only adds to it, and the line on stderr
    // names a single list.
    std::size_t ignored = 0;
    auto found = parseAccountList(answer.body, list, address, head, ignored);
    if (ignored > 0)
      std::fprintf(stderr, "Explorer entries ignored: %zu of %s\n", ignored,
                   list == AccountList::Plain ? "txlist" : "txlistinternal");
    // The lists are joined, not merged by block: internal transfers follow all plain ones even
    // when they are older.
    all.insert(all.end(), std::make_move_iterator(found.begin()),
               std::make_move_iterator(found.end()));
  }
  co_return all;
}

}  // namespace varkesto::chain
