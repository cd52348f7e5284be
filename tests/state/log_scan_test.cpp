// The incoming scan's checks of what a node answers: each log against the filter asked, where the
// scan starts when the head went back, and block times that fit.
#include "state/log_scan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "wallet/constants.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {
namespace {

using chain::Json;

const std::string kWallet = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const std::string kSender = "0x5555555555555555555555555555555555555555";
// Both ends belong to the range: 100 is 0x64 and 200 is 0xc8. This copies kWallet and so has to
// stay below it, because objects in one file are initialised in the order they are defined.
const TransferFilter kFilter{std::string(wallet::kUsdgAddress), kWallet, 100, 200};

// A topic is 32 bytes, or 64 hex digits, while an address has 40. The prefix is cut off and 24
// zeros fill the left side.
std::string word(const std::string& address) {
  return "0x" + std::string(24, '0') + wallet::lowerCase(address.substr(2));
}

// A Transfer of 2.5 USDG from kSender to the wallet in block 150, as a node gives it.
Json goodLog() {
  // The data is one 32-byte word: 58 zeros and the six digits 2625a0, which is 2,500,000, or 2.5
  // USDG at six decimals. Block 0x96 is 150, in the middle of the range.
  return {{"address", wallet::lowerCase(wallet::kUsdgAddress)},
          {"topics", {chain::kTransferTopic, word(kSender), word(kWallet)}},
          {"data", "0x" + std::string(58, '0') + "2625a0"},
          {"blockNumber", "0x96"},
          {"transactionHash", "0x" + std::string(64, 'a')},
          {"logIndex", "0x2"},
          {"removed", false}};
}

TEST(log_scan, each_log_is_checked_against_the_filter_asked) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // Each refused case spoils one thing in a good log, so the reason names the check that caught
    // it. Blocks 0x63 and 0xc9, 99 and 201, lie just outside the range, and a number of 2^64
    // counts as outside too. A sender with 0x01 in front has the right length, but an address
    // leaves the upper 12 bytes zero.
    const char* why;  // nullptr: kept
  } cases[] = {
      {"a good one", [](Json&) {}, nullptr},
      {"checksummed and upper-case hex",
       [](Json& l) {
         l["address"] = std::string(wallet::kUsdgAddress);
         // Hex digits may come in either case, so address and topics have to be compared without
         // regard to it. A plain text comparison would drop genuine transfers.
         l["topics"][2] = "0x" + std::string(24, '0') + "70997970C51812DC3A010C7D01B50E0D17DC79C8";
         l["topics"][0] = "0xDDF252AD1BE2C89B69C2B068FC378DAA952BA7F163C4A11628F55A4DF523B3EF";
       },
       nullptr},
      {"no removed flag", [](Json& l) { l.erase("removed"); }, nullptr},
      {"the first block of the range", [](Json& l) { l["blockNumber"] = "0x64"; }, nullptr},
      {"the last block of the range", [](Json& l) { l["blockNumber"] = "0xc8"; }, nullptr},
      {"another contract",
       [](Json& l) { l["address"] = "0x1111111111111111111111111111111111111111"; },
       "another contract"},
      {"no address", [](Json& l) { l.erase("address"); }, "no address"},
      {"an address that is no string", [](Json& l) { l["address"] = 5; }, "another contract"},
      {"another recipient", [](Json& l) { l["topics"][2] = word(kSender); }, "another recipient"},
      {"an Approval event",
       [](Json& l) {
         l["topics"][0] = "0x8c5be1e5ebec7d5bd14f71427d1e84f3dd0314c0f7b2291e5b200ac8c7c3b925";
       },
       "not a Transfer event"},
      {"two topics", [](Json& l) { l["topics"].erase(2); }, "not three topics"},
      {"four topics", [](Json& l) { l["topics"].push_back(word(kSender)); }, "not three topics"},
      {"a block before the range", [](Json& l) { l["blockNumber"] = "0x63"; },
       "a block outside the range asked"},
      {"a block after the range", [](Json& l) { l["blockNumber"] = "0xc9"; },
       "a block outside the range asked"},
      {"no block", [](Json& l) { l.erase("blockNumber"); }, "a block outside the range asked"},
      {"a block past 64 bits", [](Json& l) { l["blockNumber"] = "0x10000000000000000"; },
       "a block outside the range asked"},
      {"a 40-byte from", [](Json& l) { l["topics"][1] = "0x" + std::string(80, '5'); },
       "a malformed sender"},
      {"a from with its upper bytes set",
       [](Json& l) { l["topics"][1] = "0x01" + std::string(22, '0') + std::string(40, '5'); },
       "a malformed sender"},
      {"a from that is no hex", [](Json& l) { l["topics"][1] = "0x" + std::string(64, 'z'); },
       "a malformed sender"},
      {"removed:true", [](Json& l) { l["removed"] = true; }, "removed"},
      {"a removed flag that is no boolean", [](Json& l) { l["removed"] = "false"; }, "removed"},
      {"short data", [](Json& l) { l["data"] = "0x2625a0"; }, "not 32 bytes of data"},
      {"long data", [](Json& l) { l["data"] = "0x" + std::string(128, '0'); },
       "not 32 bytes of data"},
      {"a short transaction hash", [](Json& l) { l["transactionHash"] = "0xaa"; },
       "a malformed transaction hash"},
      {"no transaction hash", [](Json& l) { l.erase("transactionHash"); },
       "a malformed transaction hash"},
      {"no log index", [](Json& l) { l.erase("logIndex"); }, "a malformed log index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh log, so one change cannot carry over into the next case.
    Json log = goodLog();
    c.change(log);
    std::string why;
    auto checked = checkedTransferLog(log, kFilter, &why);
    if (!c.why) {
      // This has to be a fatal check, because the lines below read through the optional.
      ASSERT_TRUE(checked.has_value()) << why;
      EXPECT_EQ(checked->from, kSender);
      EXPECT_EQ(checked->value, 2'500'000);
      EXPECT_EQ(checked->transactionHash, "0x" + std::string(64, 'a'));
      EXPECT_EQ(checked->logIndex, 2u);
    } else {
      EXPECT_FALSE(checked.has_value());
      EXPECT_EQ(why, c.why);
    }
  }
  // The log itself may be of the wrong type. An array or a null has to give no result instead of
  // an exception, also when no reason is asked for.
  EXPECT_FALSE(checkedTransferLog(Json::array(), kFilter));
  EXPECT_FALSE(checkedTransferLog(nullptr, kFilter));
}

TEST(log_scan, an_answer_keeps_the_good_logs_and_says_once_what_it_ignored) {
  Json other = goodLog();
  other["address"] = "0x1111111111111111111111111111111111111111";
  Json removed = goodLog();
  removed["removed"] = true;
  // The log of another contract stands first, so its reason is the one the message quotes. The
  // removed log and the plain text only add to the count, which makes 3 of 4.
  Json answer = Json::array({other, goodLog(), removed, "text"});
  ::testing::internal::CaptureStderr();
  auto logs = checkedTransferLogs(answer, kFilter);
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(said,
            "Ignored 3 of 4 logs that do not match the filter asked (the first: another "
            "contract)\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(checkedTransferLogs(Json::array({goodLog()}), kFilter).size(), 1u);
  // An answer that is not a list gives no logs and no message, since there was no log to ignore.
  EXPECT_TRUE(checkedTransferLogs(Json::object(), kFilter).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(log_scan, the_filter_asks_for_transfers_to_the_wallet) {
  // The null in second place matches any sender, while the third topic holds the wallet in its
  // padded form. Block numbers are written in hex without leading zeros.
  EXPECT_EQ(transferLogsFilter(kFilter),
            Json({{"address", std::string(wallet::kUsdgAddress)},
                  {"fromBlock", "0x64"},
                  {"toBlock", "0xc8"},
                  {"topics", {chain::kTransferTopic, nullptr, word(kWallet)}}}));
}

TEST(log_scan, a_head_that_went_back_takes_the_start_back) {
  struct Case {
    // The stored number is the next block to scan, so 17 with the head at 16 means that all is
    // done. With the head at 15, block 16 was scanned but is gone, and the scan starts two below
    // the head, at 13. For heads 0 and 1 that would pass below zero, so it stops at 0.
    std::optional<std::uint64_t> stored;
    std::uint64_t head;
    std::uint64_t start;
  } cases[] = {
      {std::nullopt, 50, 0},  // never scanned: from the start
      {17, 50, 17},           // new blocks
      {17, 16, 17},           // no new block
      {17, 15, 13},           // the head went back below the last block scanned
      {1'000'017, 20, 18},    // a progress past the real chain
      {5, 1, 0},              // not below block 0
      {3, 0, 0},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(scanStartAt(c.stored, c.head), c.start);
  }
}

TEST(log_scan, block_times_that_do_not_fit_are_no_times) {
  // The largest number of seconds whose milliseconds still fit in a signed 64-bit integer. One
  // second more would overflow.
  constexpr auto kMost =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000);
  EXPECT_EQ(blockTimeMs(0), 0);
  EXPECT_EQ(blockTimeMs(1'700'000'000), 1'700'000'000'000);
  EXPECT_EQ(blockTimeMs(kMost), static_cast<std::int64_t>(kMost) * 1000);
  EXPECT_EQ(blockTimeMs(kMost + 1), std::nullopt);
  // In 64-bit arithmetic 2^63 times 1000 wraps round to 0, which would pass for a real time. The
  // limit therefore has to be checked before multiplying.
  EXPECT_EQ(blockTimeMs(std::uint64_t{1} << 63), std::nullopt);
  EXPECT_EQ(blockTimeMs(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

}  // namespace
}  // namespace varkesto::state
