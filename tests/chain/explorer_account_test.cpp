/*
 * Checks how incoming ETH is read from a block explorer's account lists. Most tests pass JSON text
 * straight to parseAccountList, which returns the entries it keeps and counts the others through a
 * reference argument. A bad entry is dropped on its own, whereas a bad answer as a whole throws
 * ChainError. The last tests run incomingEth against a local server to check the two queries it
 * sends, the joined result, and the error kind for each sort of failure.
 */
#include "chain/explorer_account.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chain/chain_error.hpp"
#include "tests/platform/test_server.hpp"

namespace varkesto::chain {
namespace {

using platform::runBlocking;
using testing::Reply;
using testing::TestServer;
using Json = nlohmann::ordered_json;

const std::string kWallet = "0x1111111111111111111111111111111111111111";
const std::string kSender = "0x2222222222222222222222222222222222222222";
const std::string kHash = "0x" + std::string(64, 'a');

// An entry that passes the checks for a plain transfer to kWallet; tests spoil one member at a
// time. Numbers are decimal text, as the parser requires.
Json entry() {
  return {
      {"blockNumber", "12"}, {"timeStamp", "1700000000"},      {"hash", kHash}, {"from", kSender},
      {"to", kWallet},       {"value", "1500000000000000000"}, {"isError", "0"}};
}

std::string answer(const Json& result) {
  return Json{{"status", "1"}, {"message", "OK"}, {"result", result}}.dump();
}

TEST(explorer_account, entry_checks_table) {
  // Each row changes a single member of the valid entry, so a rejection can be put down to that
  // member.
  struct Case {
    const char* what;
    const char* member;
    Json value;  // null: the member is removed
    bool kept;
  } cases[] = {
      {"a plain transfer", "value", "1500000000000000000", true},
      {"the wallet in another case", "to", "0x1111111111111111111111111111111111111111", true},
      {"to another address", "to", "0x3333333333333333333333333333333333333333", false},
      {"to missing", "to", nullptr, false},
      {"zero value", "value", "0", false},
      {"negative value", "value", "-5", false},
      {"a value that is a number, not text", "value", 5, false},
      {"a value past 256 bits", "value", std::string(78, '9'), false},
      {"a short hash", "hash", "0xabcd", false},
      {"a hash that is not hex", "hash", "0x" + std::string(64, 'z'), false},
      {"a failed call", "isError", "1", false},
      {"no isError", "isError", nullptr, false},
      {"no block number", "blockNumber", nullptr, false},
      {"a block past the head", "blockNumber", "101", false},
      {"a block number in hex", "blockNumber", "0x0c", false},
      {"a 40-byte sender", "from", "0x" + std::string(80, '2'), false},
      {"sent by the wallet itself", "from", kWallet, false},
      {"no time", "timeStamp", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json e = entry();
    // Null stands for a missing member here, so the table cannot express a member that is present
    // with a null value.
    if (c.value.is_null())
      e.erase(c.member);
    else
      e[c.member] = c.value;
    std::size_t ignored = 0;
    // The head is block 100, so 101 is too late. The value of 78 nines is about 10^78, beyond the
    // 256-bit maximum of about 1.16 x 10^77.
    auto found =
        parseAccountList(answer(Json::array({e})), AccountList::Plain, kWallet, 100, ignored);
    EXPECT_EQ(found.size(), c.kept ? 1u : 0u);
    // A dropped entry must also be counted, so that callers can tell an empty list from one whose
    // entries were refused.
    EXPECT_EQ(ignored, c.kept ? 0u : 1u);
  }
}

TEST(explorer_account, internal_entries_need_an_index) {
  // One transaction can hold several internal calls with the same hash, so an entry without an
  // index cannot be told apart and is dropped.
  Json e = entry();
  e.erase("hash");
  e["transactionHash"] = "0x" + std::string(64, 'B');  // Blockscout's name
  e["index"] = "3";
  e["callType"] = "call";
  Json delegated = e;
  // A delegatecall runs code in the caller's context and moves no ETH, so its value must not count
  // as income.
  delegated["callType"] = "delegatecall";
  Json noIndex = e;
  noIndex.erase("index");
  Json etherscan = entry();
  etherscan["traceId"] = "0_1_1";
  std::size_t ignored = 0;
  // Of the five, the first and the one with a traceId are kept. The delegatecall, the entry
  // without an index and the bare number 7 are ignored, and the number does not make the parse
  // fail.
  auto found = parseAccountList(answer(Json::array({e, delegated, noIndex, etherscan, 7})),
                                AccountList::Internal, kWallet, 100, ignored);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(ignored, 3u);
  // The hash went in with upper-case B and comes out in lower case, so equal hashes compare equal
  // as text.
  EXPECT_EQ(found[0].hash, "0x" + std::string(64, 'b'));
  EXPECT_EQ(found[0].traceIndex, "3");
  EXPECT_EQ(found[0].value, wallet::BigInt("1500000000000000000"));
  EXPECT_EQ(found[0].blockNumber, 12u);
  EXPECT_EQ(found[0].timeStamp, 1700000000);
  // The traceId is kept as text because it is a path such as 0_1_1, not a number.
  EXPECT_EQ(found[1].traceIndex, "0_1_1");
}

// Status "0" does not decide alone: with an empty list it means no transactions, with a text as
// the result it is a refusal and throws.
TEST(explorer_account, answer_shapes_table) {
  struct Case {
    const char* what;
    std::string body;
    bool fails;
  } cases[] = {
      {"no transactions found", R"({"status":"0","message":"No transactions found","result":[]})",
       false},
      {"a refusal", R"({"status":"0","message":"NOTOK","result":"Max rate limit reached"})", true},
      {"not JSON", "<html>", true},
      {"an array", "[]", true},
      {"no result", R"({"status":"1"})", true},
      {"a result that is no list", R"({"status":"1","result":{}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t ignored = 0;
    if (c.fails)
      EXPECT_THROW(parseAccountList(c.body, AccountList::Plain, kWallet, 100, ignored), ChainError);
    else
      EXPECT_TRUE(parseAccountList(c.body, AccountList::Plain, kWallet, 100, ignored).empty());
  }
}

TEST(explorer_account, reads_at_most_the_cap) {
  Json many = Json::array();
  // Five entries above the cap, each of them valid, so only the cap can shorten the result.
  for (std::size_t i = 0; i < kMaxExplorerEntries + 5; ++i) many.push_back(entry());
  std::size_t ignored = 0;
  EXPECT_EQ(parseAccountList(answer(many), AccountList::Plain, kWallet, 100, ignored).size(),
            kMaxExplorerEntries);
}

TEST(explorer_account, asks_both_lists_from_the_start_block) {
  TestServer server([](const testing::RecordedRequest& r) {
    Json e = entry();
    // The longer name must be searched for, because "txlist" is also contained in "txlistinternal"
    // and would match both requests.
    if (r.query.find("txlistinternal") != std::string::npos) e["index"] = "1";
    Json bad = entry();
    bad["to"] = kSender;
    return Reply{.body = answer(Json::array({e, bad})),
                 .headers = {{"Content-Type", "application/json"}}};
  });
  auto found = runBlocking(incomingEth(server.baseUrl(), kWallet, 7, 100));
  // Each list returned one good entry and one addressed to kSender, so two of four remain. Both
  // share a hash and still stay separate, the plain one with an empty trace index.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].traceIndex, "");
  EXPECT_EQ(found[1].traceIndex, "1");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].path, "/api");
  // The queries are compared as whole strings, so parameter order matters, and the plain list must
  // be asked first.
  EXPECT_EQ(server.requests()[0].query,
            "module=account&action=txlist&address=" + kWallet + "&startblock=7&sort=asc");
  EXPECT_EQ(server.requests()[1].query,
            "module=account&action=txlistinternal&address=" + kWallet + "&startblock=7&sort=asc");
}

TEST(explorer_account, failures_table) {
  // A failing HTTP status and a refusal inside a readable answer must give different kinds, so
  // callers can tell them apart.
  struct Case {
    const char* what;
    Reply reply;
    ChainError::Kind kind;
  } cases[] = {
      {"a server error", Reply{.status = 502, .body = "bad gateway"}, ChainError::Kind::Http},
      {"a refusal in the body", Reply{.body = R"({"status":"0","result":"NOTOK"})"},
       ChainError::Kind::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server([&](const testing::RecordedRequest&) { return c.reply; });
    try {
      runBlocking(incomingEth(server.baseUrl(), kWallet, 0, 100));
      ADD_FAILURE() << "no failure";
    } catch (const ChainError& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
  // Nobody listening: said so, not guessed.
  std::string closed;
  {
    // The server lives only in this block. Its address stays well-formed after it stops, but
    // nothing listens there.
    TestServer gone([](const testing::RecordedRequest&) { return Reply{}; });
    closed = gone.baseUrl();
  }
  try {
    runBlocking(incomingEth(closed, kWallet, 0, 100));
    ADD_FAILURE() << "no failure";
  } catch (const ChainError& e) {
    EXPECT_EQ(e.kind(), ChainError::Kind::NoAnswer);
    // An rfind limited to position 0 tests for a prefix, leaving the system-dependent rest of the
    // message open.
    EXPECT_EQ(std::string(e.what()).rfind("Explorer unreachable: ", 0), 0u);
  }
}

}  // namespace
}  // namespace varkesto::chain
