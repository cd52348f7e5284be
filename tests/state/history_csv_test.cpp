#include "state/history_csv.hpp"

#include <gtest/gtest.h>

namespace varkesto::state {
namespace {

TEST(history_csv, field_table) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"line\nfeed", "\"line\nfeed\""},
      // A text a spreadsheet would run is written as text.
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

TEST(history_csv, dates_are_utc) {
  EXPECT_EQ(utcDateText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utcDateText(1'700'000'000'999), "2023-11-14T22:13:20Z");
  EXPECT_EQ(utcDateText(-1), "1969-12-31T23:59:59Z");
}

TEST(history_csv, rows_with_names_values_and_unknowns) {
  TransactionRecord sent;
  sent.id = "tx-1";
  sent.hash = "0x" + std::string(64, 'a');
  sent.counterparty = "0x2222222222222222222222222222222222222222";
  sent.amount = "0.5";
  sent.asset = "ETH";
  sent.timestamp = 1'700'000'000'000;
  sent.priceUsd = 2000;
  TransactionRecord noPrice = sent;
  noPrice.hash.reset();
  noPrice.priceUsd.reset();
  TransactionRecord received;
  received.type = "receive";
  received.counterparty = "0x3333333333333333333333333333333333333333";
  received.amount = "1000";
  received.asset = "USDG";
  received.timestamp = 1'700'000'100'000;
  received.hash = "0x" + std::string(64, 'b');
  AddressBook book{{"0x2222222222222222222222222222222222222222", "Bob, the \"builder\""}};
  EXPECT_EQ(historyCsv({received, sent, noPrice}, book),
            "Date (UTC),Type,Counterparty,Counterparty name,Amount,Asset,Status,Transaction "
            "hash,Fee (ETH),Value (USD)\r\n"
            "2023-11-14T22:15:00Z,receive,0x3333333333333333333333333333333333333333,,1000,USDG,"
            "confirmed,0x" +
                std::string(64, 'b') +
                ",unknown,1000.00\r\n"
                "2023-11-14T22:13:20Z,send,0x2222222222222222222222222222222222222222,\"Bob, the "
                "\"\"builder\"\"\",0.5,ETH,confirmed,0x" +
                std::string(64, 'a') +
                ",unknown,1000.00\r\n"
                "2023-11-14T22:13:20Z,send,0x2222222222222222222222222222222222222222,\"Bob, the "
                "\"\"builder\"\"\",0.5,ETH,confirmed,,unknown,unknown\r\n");
  EXPECT_EQ(historyCsv({}, {}),
            "Date (UTC),Type,Counterparty,Counterparty name,Amount,Asset,Status,Transaction "
            "hash,Fee (ETH),Value (USD)\r\n");
  // The status column says what the chain said: a pending or failed send is not "confirmed".
  for (const char* status : {"pending", "failed"}) {
    TransactionRecord open = noPrice;
    open.status = status;
    open.reason = "The transfer failed on chain; nothing was sent.";
    EXPECT_EQ(historyCsv({open}, {}),
              "Date (UTC),Type,Counterparty,Counterparty name,Amount,Asset,Status,Transaction "
              "hash,Fee (ETH),Value (USD)\r\n"
              "2023-11-14T22:13:20Z,send,0x2222222222222222222222222222222222222222,,0.5,ETH," +
                  std::string(status) + ",,unknown,unknown\r\n");
  }
}

}  // namespace
}  // namespace varkesto::state
