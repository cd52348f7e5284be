/*
 * Checks what ChainReader asks of a node and how it reads the answers, against a local HTTP server
 * with canned JSON instead of a chain. A test picks the raw result, runs a reader call to its end,
 * then compares the value and the recorded request, or expects a ChainError. Params are mostly
 * compared as dumped text, so key order, letter case and extra fields count.
 */
#include "chain/chain_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/test_server.hpp"
#include "wallet/constants.hpp"

namespace varkesto::chain {
namespace {

using platform::runBlocking;
using ::testing::HasSubstr;
using varkesto::testing::Reply;
using varkesto::testing::TestServer;

const std::string kOwner = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
const std::string kTo = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
// One 32-byte ABI word: 62 zeros and 2a make 64 hex digits, with the value 42.
const std::string kWord42 = "0x" + std::string(62, '0') + "2a";
const std::string kOwnerWord = "000000000000000000000000f39fd6e51aad88f6f4ce6ab8827279cfffb92266";

/// A node answering every request with `result`; the params of each request are kept.
struct FixedNode {
  // result is raw JSON pasted into the reply, so a string must bring its own quotes, as in
  // "\"0x2a\"".
  explicit FixedNode(std::string result)
      : server([result](const auto&) {
          return Reply{.body = R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}",
                       .headers = {{"Content-Type", "application/json"}}};
        }),
        transport(server.baseUrl()),
        reader(transport) {}
  Json params(std::size_t i) const { return Json::parse(server.requests().at(i).body)["params"]; }
  std::string method(std::size_t i) const {
    return Json::parse(server.requests().at(i).body)["method"];
  }
  // The order of these members matters: the transport needs the running server's URL, and the
  // reader is built from the transport.
  TestServer server;
  RpcTransport transport;
  ChainReader reader;
};

TEST(chain_reader, get_balance_reads_the_latest_balance) {
  FixedNode node("\"0x2a\"");
  EXPECT_EQ(runBlocking(node.reader.getBalance(kOwner)), 42);
  EXPECT_EQ(node.method(0), "eth_getBalance");
  EXPECT_EQ(node.params(0).dump(), R"([")" + kOwner + R"(","latest"])");
}

TEST(chain_reader, balance_of_calls_the_token_without_from) {
  FixedNode node('"' + kWord42 + '"');
  EXPECT_EQ(runBlocking(node.reader.readBalanceOf(std::string(wallet::kUsdgAddress), kOwner)), 42);
  EXPECT_EQ(node.method(0), "eth_call");
  // The owner follows the four-byte selector as a lowercase word padded to 32 bytes. Comparing the
  // whole text is what proves that no "from" is sent.
  EXPECT_EQ(node.params(0).dump(), R"([{"data":"0x70a08231)" + kOwnerWord + R"(","to":")" +
                                       std::string(wallet::kUsdgAddress) + R"("},"latest"])");
}

TEST(chain_reader, network_fees_take_the_highest_of_the_latest_and_next_base_fees_and_the_tip) {
  // The same answer to both requests: fee history with its base fees, and a quantity for the tip
  // would not be both, so each request gets its own server.
  TestServer server([](const auto& request) {
    // The answer is picked by the method asked, so one server serves both requests.
    const bool history = Json::parse(request.body)["method"] == "eth_feeHistory";
    // The base fees are 100, 300 and 200. The highest stands in the middle and the last entry is
    // the next block's fee, so a reader that took the wrong position would not get 300 and 200.
    std::string result = history
                             ? R"({"baseFeePerGas":["0x64","0x12c","0xc8"],"oldestBlock":"0x1"})"
                             : R"("0x3b9aca00")";
    return Reply{.body = R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}",
                 .headers = {{"Content-Type", "application/json"}}};
  });
  RpcTransport transport(server.baseUrl());
  ChainReader reader(transport);
  auto fees = runBlocking(reader.getNetworkFees());
  EXPECT_EQ(fees.baseFee, 300);
  EXPECT_EQ(fees.nextBaseFee, 200);
  EXPECT_EQ(fees.priorityFee, 1000000000);
  // Asks for 20 blocks and no reward percentiles. RaisedBaseFee mines 21 blocks to get past this
  // window, so the two numbers belong together.
  EXPECT_EQ(Json::parse(server.requests().at(0).body)["params"].dump(), R"([20,"latest",[]])");
  EXPECT_EQ(Json::parse(server.requests().at(1).body)["method"], "eth_maxPriorityFeePerGas");
}

TEST(chain_reader, network_fees_fail_without_base_fees) {
  // In turn: no list, an empty list, an entry that is no hex quantity, and a result that is no
  // object. The last would be a valid tip, so there the failure has to come from the fee history.
  for (const char* result : {R"({"oldestBlock":"0x1"})", R"({"baseFeePerGas":[]})",
                             R"({"baseFeePerGas":["1.5"]})", R"("0x1")"}) {
    FixedNode node(result);
    try {
      runBlocking(node.reader.getNetworkFees());
      ADD_FAILURE() << result;
    } catch (const ChainError& e) {
      EXPECT_EQ(e.kind(), ChainError::Kind::Invalid) << result;
    }
  }
}

TEST(chain_reader, has_code_tells_a_contract_from_an_account) {
  struct Case {
    const char* result;
    bool code;
  } cases[] = {{"\"0x\"", false}, {"\"0x6080\"", true}};
  for (const auto& c : cases) {
    FixedNode node(c.result);
    EXPECT_EQ(runBlocking(node.reader.hasCode(kTo)), c.code) << c.result;
    EXPECT_EQ(node.method(0), "eth_getCode");
    EXPECT_EQ(node.params(0).dump(), R"([")" + kTo + R"(","latest"])");
  }
  // A malformed answer must throw; answering false would pass a contract off as a plain account.
  for (const char* bad : {"null", "\"0xzz\"", "42"}) {
    FixedNode node(bad);
    EXPECT_THROW(runBlocking(node.reader.hasCode(kTo)), ChainError) << bad;
  }
}

TEST(chain_reader, read_fails_on_empty_data) {
  // Empty data is a valid answer for hasCode, but a balance read must not take it for zero.
  FixedNode node("\"0x\"");
  try {
    runBlocking(node.reader.readBalanceOf(kTo, kOwner));
    ADD_FAILURE() << "no failure";
  } catch (const ChainError& e) {
    EXPECT_EQ(e.kind(), ChainError::Kind::Invalid);
    EXPECT_THAT(e.what(), HasSubstr("returned no data (\"0x\")"));
    EXPECT_THAT(e.what(), HasSubstr(R"("method":"eth_call")"));
  }
}

TEST(chain_reader, get_nonce_asks_the_entry_point) {
  FixedNode node('"' + kWord42 + '"');
  EXPECT_EQ(runBlocking(node.reader.getNonce(std::string(wallet::kEntryPointV06), kOwner)), 42);
  // The owner's word is followed by a second argument, a full word of zeros.
  EXPECT_EQ(node.params(0)[0]["data"], "0x35567e1a" + kOwnerWord + std::string(64, '0'));
  EXPECT_EQ(node.params(0)[0]["to"], wallet::kEntryPointV06);
}

TEST(chain_reader, estimates_send_one_call_object_and_no_block_tag) {
  FixedNode node("\"0x5208\"");
  EXPECT_EQ(runBlocking(node.reader.estimateGas(kOwner, kTo, 1000)), 21000);
  // 1000 is sent as 0x3e8, without padding, and the array ends after the call object.
  EXPECT_EQ(node.params(0).dump(),
            R"([{"from":")" + kOwner + R"(","to":")" + kTo + R"(","value":"0x3e8"}])");
  EXPECT_EQ(runBlocking(
                node.reader.estimateTransferGas(std::string(wallet::kUsdgAddress), kTo, 5, kOwner)),
            21000);
  // This is the node's second request, hence index 1. Inside the data the recipient is lowercase
  // and the amount 5 is padded to 64 digits, while "from" and "to" keep the case they were given
  // in.
  EXPECT_EQ(node.params(1).dump(), R"([{"data":"0xa9059cbb000000000000000000000000)" +
                                       std::string("70997970c51812dc3a010c7d01b50e0d17dc79c8") +
                                       std::string(63, '0') + R"(5","from":")" + kOwner +
                                       R"(","to":")" + std::string(wallet::kUsdgAddress) +
                                       R"("}])");
}

TEST(chain_reader, estimates_refuse_bad_addresses_without_a_request) {
  FixedNode node("\"0x5208\"");
  // Differs from kTo in one letter, the first C, which breaks the EIP-55 checksum. The node would
  // answer with a valid estimate, so a throw can only come from the address check.
  const std::string wrongCase = "0x70997970c51812dc3A010C7d01b50e0d17dc79C8";
  EXPECT_THROW(runBlocking(node.reader.estimateGas(kOwner, wrongCase, 1)), ChainError);
  EXPECT_THROW(runBlocking(node.reader.estimateGas("0x1234", kTo, 1)), ChainError);
  EXPECT_THROW(runBlocking(node.reader.estimateTransferGas(kTo, "not an address", 1, kOwner)),
               ChainError);
  EXPECT_TRUE(node.server.requests().empty());
}

TEST(chain_reader, result_that_is_not_a_quantity_fails) {
  // Well-formed JSON, but an object where a hex string is needed.
  FixedNode node("{\"balance\":1}");
  EXPECT_THROW(runBlocking(node.reader.getBalance(kOwner)), ChainError);
}

}  // namespace
}  // namespace varkesto::chain
