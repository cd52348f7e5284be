// The inclusion check against a node that answers logs it was not asked for: only the
// EntryPoint's event of the operation asked, still on the chain, settles it.
#include "chain/inclusion.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/platform/test_server.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain {
namespace {

using varkesto::testing::Reply;
using varkesto::testing::TestServer;

const std::string kEntryPoint(wallet::kEntryPointV06);
const std::string kOpHash = "0x" + std::string(64, 'a');
const std::string kOtherHash = "0x" + std::string(64, 'b');

std::string topic(std::string_view signature) {
  return wallet::keccak256Hex(
      wallet::bytesToHex(wallet::Bytes(signature.begin(), signature.end())));
}
const std::string kEvent =
    topic("UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)");
const std::string kRevert = topic("UserOperationRevertReason(bytes32,address,uint256,bytes)");

std::string words(int n) {
  return std::string(static_cast<std::size_t>(n) * 64, '0');
}

const std::string kBundleHash = "0x" + std::string(64, 'c');
// The actualGasCost of every event: a whole word, its top bit set.
const std::string kCostWord = "8" + std::string(62, '0') + "1";

// An event log of `hash` whose success word is `success`, carried by kBundleHash.
Json eventLog(const std::string& hash, bool success) {
  std::string flag = words(1);
  flag.back() = success ? '1' : '0';
  return {{"address", kEntryPoint},
          {"topics", {kEvent, hash, "0x" + words(1), "0x" + words(1)}},
          {"data", "0x" + words(1) + flag + kCostWord + words(1)},
          {"transactionHash", kBundleHash},
          {"removed", false}};
}

// What an event of eventLog says.
Inclusion included(bool success, std::string reason = "") {
  return {.success = success,
          .reason = std::move(reason),
          .transactionHash = kBundleHash,
          .feeCharged = wallet::parseQuantity("0x" + kCostWord)};
}

std::string wordOf(std::size_t n) {
  char buffer[65];
  std::snprintf(buffer, sizeof buffer, "%064zx", n);
  return buffer;
}

// A revert reason log of `hash` carrying Error("{reason}") for a reason under 32 bytes.
Json revertLog(const std::string& hash, const std::string& reason) {
  std::string text = wallet::bytesToHex(wallet::Bytes(reason.begin(), reason.end())).substr(2);
  text.append(64 - text.size(), '0');
  std::string error = "08c379a0" + wordOf(0x20) + wordOf(reason.size()) + text;  // 100 bytes
  // data: nonce, the offset of the reason, its length, the reason padded to whole words.
  return {{"address", kEntryPoint},
          {"topics", {kRevert, hash, "0x" + words(1)}},
          {"data", "0x" + wordOf(0) + wordOf(0x40) + wordOf(100) + error + std::string(56, '0')},
          {"removed", false}};
}

// A node whose eth_getLogs answers `events` or `reverts` by the topic asked.
struct LogNode {
  Json events = Json::array(), reverts = Json::array();
  TestServer server{[this](const varkesto::testing::RecordedRequest& r) {
    Json request = Json::parse(r.body);
    Json result = request["params"][0]["topics"][0] == kEvent ? events : reverts;
    return Reply{.status = 200,
                 .body = Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump(),
                 .headers = {{"Content-Type", "application/json"}}};
  }};
};

TEST(inclusion, only_the_entry_points_event_of_the_operation_asked_counts) {
  Json removed = eventLog(kOpHash, true);
  removed["removed"] = true;
  Json elsewhere = eventLog(kOpHash, false);
  elsewhere["address"] = "0x1111111111111111111111111111111111111111";
  Json unnamed = eventLog(kOpHash, false);
  unnamed.erase("address");
  Json upper = eventLog(wallet::lowerCase(kOpHash), true);
  upper["topics"][1] = "0x" + std::string(64, 'A');
  Json bare = {{"data", eventLog(kOpHash, true)["data"]}};
  struct Case {
    const char* name;
    Json events;
    std::optional<Inclusion> expected;
  } cases[] = {
      {"none", Json::array(), std::nullopt},
      {"the operation's", Json::array({eventLog(kOpHash, true)}), included(true)},
      {"another operation's last",
       Json::array({eventLog(kOpHash, true), eventLog(kOtherHash, false)}), included(true)},
      {"only another operation's", Json::array({eventLog(kOtherHash, true)}), std::nullopt},
      {"removed", Json::array({removed}), std::nullopt},
      {"removed last", Json::array({eventLog(kOpHash, false), removed}), included(false)},
      {"another contract", Json::array({elsewhere}), std::nullopt},
      {"no address", Json::array({unnamed}), std::nullopt},
      {"no topics", Json::array({bare}), std::nullopt},
      {"hex in upper case", Json::array({upper}), included(true)},
      {"not logs", Json::array({"text", 5, nullptr}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogNode node;
    node.events = c.events;
    RpcTransport transport(node.server.baseUrl());
    auto found = platform::runBlocking(findUserOperation(transport, kEntryPoint, kOpHash));
    EXPECT_EQ(found, c.expected);
  }
}

TEST(inclusion, the_reason_is_the_operations_own) {
  LogNode node;
  node.events = Json::array({eventLog(kOpHash, false)});
  Json removed = revertLog(kOpHash, "stale");
  removed["removed"] = true;
  node.reverts = Json::array(
      {revertLog(kOpHash, "own reason"), revertLog(kOtherHash, "<b>other</b>"), removed});
  RpcTransport transport(node.server.baseUrl());
  auto found = platform::runBlocking(findUserOperation(transport, kEntryPoint, kOpHash));
  EXPECT_EQ(found, included(false, "own reason"));
}

}  // namespace
}  // namespace varkesto::chain
