#include "state/transaction_record.hpp"

#include <gtest/gtest.h>

#include "state/local_store.hpp"
#include "tests/state/temp_dir.hpp"

namespace varkesto::state {
namespace {

const TransactionRecord kSent{.id = "tx-1700000000123",
                              .hash = "0x" + std::string(64, 'a'),
                              .counterparty = "0xAbCdEf0000000000000000000000000000000001",
                              .amount = "0.50",
                              .asset = "ETH",
                              .timestamp = 1700000000123};

TEST(transaction_record, history_text_has_member_order_and_no_white_space) {
  TransactionRecord noHash = kSent;
  noHash.hash.reset();
  noHash.asset = "USDG";
  EXPECT_EQ(
      historyText({kSent, noHash}),
      R"([{"id":"tx-1700000000123","hash":"0x)" + std::string(64, 'a') +
          R"(","type":"send","counterparty":"0xAbCdEf0000000000000000000000000000000001",)"
          R"("amount":"0.50","asset":"ETH","timestamp":1700000000123,"status":"confirmed"},)"
          R"({"id":"tx-1700000000123","type":"send",)"
          R"("counterparty":"0xAbCdEf0000000000000000000000000000000001",)"
          R"("amount":"0.50","asset":"USDG","timestamp":1700000000123,"status":"confirmed"}])");
  EXPECT_EQ(historyText({}), "[]");
}

TEST(transaction_record, history_round_trips) {
  TransactionRecord noHash = kSent;
  noHash.hash.reset();
  std::vector<TransactionRecord> list{kSent, noHash};
  EXPECT_EQ(parseHistory(historyText(list)), list);
}

TEST(transaction_record, receive_records_and_unknown_members_read_back_as_written) {
  // A newer version's members ride along unchanged after the known ones.
  const std::string text =
      R"([{"id":"rx-0x1-0","hash":"0x1","type":"receive","counterparty":"0xab","amount":"5",)"
      R"("asset":"USDG","timestamp":7,"status":"pending","fee":{"eth":"0.1"},"note":"x"}])";
  auto list = parseHistory(text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].type, "receive");
  EXPECT_EQ(list[0].status, "pending");
  EXPECT_EQ(list[0].extra, R"({"fee":{"eth":"0.1"},"note":"x"})");
  EXPECT_EQ(historyText(list), text);
  EXPECT_EQ(historyText({kSent}).find("extra"), std::string::npos);
}

TEST(transaction_record, unreadable_history_gives_the_empty_list) {
  const char* texts[] = {"not json", "", "{\"id\":1}", "null", "[1,", "\"[]\""};
  for (const char* text : texts) EXPECT_TRUE(parseHistory(text).empty()) << text;
}

TEST(transaction_record, malformed_entries_are_left_out) {
  std::string good = historyText({kSent});
  good = good.substr(1, good.size() - 2);
  auto list = parseHistory("[1," + good + R"(,{"id":"tx-2","timestamp":"soon"},)" +
                           R"({"id":"tx-3","hash":7,"type":"send","counterparty":"a",)" +
                           R"("amount":"1","asset":"ETH","timestamp":3,"status":"confirmed"}])");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], kSent);
}

TEST(transaction_record, history_key_is_lower_case) {
  EXPECT_EQ(historyKey("0xAbCDef01"), "varkesto_transactions_0xabcdef01");
  EXPECT_EQ(historyKey("0xAbCDef01"), historyKey("0xabcdef01"));
}

TEST(transaction_record, read_history_of_a_mixed_case_address_finds_the_lower_case_list) {
  testing::TempDir dir;
  LocalStore store(dir.path());
  store.set(historyKey("0xAbCDef01"), historyText({kSent}));
  EXPECT_EQ(readHistory(store, "0xabcdef01"), std::vector<TransactionRecord>{kSent});
  EXPECT_TRUE(readHistory(store, "").empty());
  store.set(historyKey("0xabcdef01"), "{broken");
  EXPECT_TRUE(readHistory(store, "0xABCDEF01").empty());
  store.setFaultHook([](LocalStore::Operation, std::string_view) { return true; });
  EXPECT_TRUE(readHistory(store, "0xabcdef01").empty());
}

}  // namespace
}  // namespace varkesto::state
