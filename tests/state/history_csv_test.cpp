/*
 * Pins the text that historyCsv writes for a list of transaction records, first through its small
 * parts and then through whole files. csvField decides how one text becomes one field, and
 * utcDateText turns milliseconds into the date column. The later tests build records, pass them
 * with an address book to historyCsv, and compare complete rows or single columns cut out by
 * columnOf. Expected rows are joined to kHeader, so a change to the column order or line ends
 * shows up in several tests at once.
 */
#include "state/history_csv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace varkesto::state {
namespace {

using namespace std::string_view_literals;

// Eleven columns, counted from 0 by columnOf: Type is 1 and the fee is 9. The line ends in CRLF
// like the rows do, and columnOf looks for that pair to find where the rows begin.
const std::string kHeader =
    "Date (UTC),Type,Counterparty,Counterparty name,Amount,Asset,Status,Transaction hash,"
    "Operation hash,Fee (ETH),Value (USD)\r\n";

// The expected texts fix the order of the steps: characters are dropped first, then the apostrophe
// guard is applied, then the field is quoted. So "\t=cmd()" loses its tab and still gets the
// guard, and the apostrophe of the HYPERLINK case stands inside the quotes. Bad bytes are replaced
// one by one: in "\xc2\xc2\x80\x80" the first C2 has no follower and becomes U+FFFD, the pair C2
// 80 is a control and goes, and the last 80 becomes a second U+FFFD.
TEST(history_csv, field_table) {
  struct Case {
    // Views rather than C strings, because two inputs hold a NUL byte. With the sv suffix the
    // length comes from the literal; without it the text would end at the NUL and the case would
    // test nothing after it.
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      // A text a spreadsheet would run is written as text.
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},
      // Controls go: C0 (line breaks and tabs too), DEL and C1.
      {"two\r\nlines", "twolines"},
      {"line\nfeed", "linefeed"},
      {"N\0U\aL\x1b[31m"sv, "NUL[31m"},
      {"del\x7f", "del"},
      {"c1\xc2\x80\xc2\x9b|\xc2\x9f", "c1|"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // U+00A0 is no control
      // Bidi overrides and isolates go: "0x1234...cba" must not read as "0x1234...abc".
      {"0x12\xe2\x80\xae"
       "cba",
       "0x12cba"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad!", "!"},
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa7"
       "b\xe2\x81\xa8"
       "c\xe2\x81\xa9",
       "abc"},
      {"dash\xe2\x80\x94", "dash\xe2\x80\x94"},  // U+2014 stays
      // A byte that is no character becomes U+FFFD, so no dropped one joins its neighbours.
      {"\xc2\xc2\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x80\xe2\x80\xae\xae", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},                  // an overlong NUL
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      // The formula guard holds once they are dropped.
      {"\tTab", "Tab"},
      {"\t=cmd()", "'=cmd()"},
      {"\xe2\x80\xae=1+1", "'=1+1"},
      {"\r\n@x", "'@x"},
      {"\0-1"sv, "'-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

// Milliseconds are rounded down to the second, also before 1970. A plain division would cut -1 to
// 0 and give 1970-01-01T00:00:00Z, while the expected text is the last second of 1969.
TEST(history_csv, dates_are_utc) {
  EXPECT_EQ(utcDateText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utcDateText(1'700'000'000'999), "2023-11-14T22:13:20Z");
  EXPECT_EQ(utcDateText(-1), "1969-12-31T23:59:59Z");
  // -1000 is exactly one second before the epoch and shares its text with -1; one millisecond
  // earlier, -1001 falls into the second before that.
  EXPECT_EQ(utcDateText(-1000), "1969-12-31T23:59:59Z");
  EXPECT_EQ(utcDateText(-1001), "1969-12-31T23:59:58Z");
  // The last millisecond of the year 9999. One more would need a fifth digit for the year, so it
  // gives "unknown".
  EXPECT_EQ(utcDateText(253'402'300'799'999), "9999-12-31T23:59:59Z");
  // Times outside the years 1 to 9999, which the date form cannot write.
  EXPECT_EQ(utcDateText(253'402'300'800'000), "unknown");
  // One millisecond before the first instant of the year 1, which the next line shows is still
  // written.
  EXPECT_EQ(utcDateText(-62'135'596'800'001), "unknown");
  EXPECT_EQ(utcDateText(-62'135'596'800'000), "0001-01-01T00:00:00Z");
  // The ends of the integer range must reach "unknown" without overflowing on the way, whatever
  // sums the conversion does.
  EXPECT_EQ(utcDateText(INT64_MIN), "unknown");
  EXPECT_EQ(utcDateText(INT64_MIN + 1), "unknown");
  EXPECT_EQ(utcDateText(INT64_MAX), "unknown");
}

// The type and status of `sent` are not set here, so the "send" and "confirmed" in its rows are
// the defaults of the record. Its hash lands in the operation column although no route is named,
// while the hash of the receive lands in the transaction column.
TEST(history_csv, rows_with_names_values_and_unknowns) {
  TransactionRecord sent;
  sent.id = "tx-1";
  sent.hash = "0x" + std::string(64, 'a');
  sent.counterparty = "0x2222222222222222222222222222222222222222";
  sent.amount = "0.5";
  sent.asset = "ETH";
  sent.timestamp = 1'700'000'000'000;
  // The value is amount times price: 0.5 ETH at 2000 gives 1000.00. The USDG receive has no price
  // set and still shows 1000.00 for an amount of 1000, so that asset counts as one dollar each.
  sent.priceUsd = 2000;
  TransactionRecord noPrice = sent;
  // Without a hash both hash columns stay empty, and without a price the value of an ETH send is
  // "unknown" rather than zero.
  noPrice.hash.reset();
  noPrice.priceUsd.reset();
  TransactionRecord received;
  received.type = "receive";
  received.counterparty = "0x3333333333333333333333333333333333333333";
  received.amount = "1000";
  received.asset = "USDG";
  received.timestamp = 1'700'000'100'000;
  received.hash = "0x" + std::string(64, 'b');
  // Holds the first counterparty only, so the receive has an empty name column. The comma and
  // quotes in the name make it pass through the quoting of csvField.
  AddressBook book{{"0x2222222222222222222222222222222222222222", "Bob, the \"builder\""}};
  EXPECT_EQ(historyCsv({received, sent, noPrice}, book),
            kHeader +
                "2023-11-14T22:15:00Z,receive,0x3333333333333333333333333333333333333333,,1000,"
                "USDG,confirmed,0x" +
                std::string(64, 'b') +
                ",,unknown,1000.00\r\n"
                "2023-11-14T22:13:20Z,send,0x2222222222222222222222222222222222222222,\"Bob, the "
                "\"\"builder\"\"\",0.5,ETH,confirmed,,0x" +
                std::string(64, 'a') +
                ",unknown,1000.00\r\n"
                "2023-11-14T22:13:20Z,send,0x2222222222222222222222222222222222222222,\"Bob, the "
                "\"\"builder\"\"\",0.5,ETH,confirmed,,,unknown,unknown\r\n");
  // An empty history still gives a readable file: the header with no rows.
  EXPECT_EQ(historyCsv({}, {}), kHeader);
  // The status column says what the chain said: a pending or failed send is not "confirmed".
  for (const char* status : {"pending", "failed"}) {
    // Copied from the record without a price, so the two statuses differ in the last column: a
    // pending send may still move money and its value is "unknown", a failed one moved nothing and
    // its value is empty.
    TransactionRecord open = noPrice;
    open.status = status;
    open.reason = "The transfer failed on chain; nothing was sent.";
    EXPECT_EQ(historyCsv({open}, {}),
              kHeader +
                  "2023-11-14T22:13:20Z,send,0x2222222222222222222222222222222222222222,,0.5,ETH," +
                  std::string(status) + ",,,unknown," +
                  (status == std::string("failed") ? "" : "unknown") + "\r\n");
  }
}

// What an explorer finds, what the chain charged, one case per address, and no value for a
// transfer that moved nothing.
TEST(history_csv, hashes_fees_cases_and_values_table) {
  // Two different hashes, so that a swap of the two hash columns fails the comparison. The hash of
  // the record is `op`; `tracks` decides which column it goes to, and for an operation
  // chain.transactionHash fills the other one.
  const std::string op = "0x" + std::string(64, 'a'), tx = "0x" + std::string(64, 'c');
  TransactionRecord base;
  base.hash = op;
  base.counterparty = "0x5fc5360d0400a0fd4f2af552add042d716f1d168";
  base.amount = "2";
  base.asset = "USDG";
  base.timestamp = 1'700'000'000'000;
  struct Case {
    const char* what;
    Tracks tracks;
    std::string status, transactionHash;
    // In wei, and written in ETH without trailing zeros: 198000000000000 divided by 10^18 is
    // 0.000198. Without a value the column says "unknown".
    std::optional<wallet::Uint256> fee;
    std::string row;  // after the date, type and counterparty
  } cases[] = {
      {"an operation, carried and charged", TrackedOperation{}, "confirmed", tx,
       wallet::Uint256("198000000000000"), "2,USDG,confirmed," + tx + "," + op + ",0.000198,2.00"},
      {"an operation not yet carried", TrackedOperation{}, "pending", "", std::nullopt,
       "2,USDG,pending,," + op + ",unknown,2.00"},
      {"a plain transaction", TrackedTransaction{}, "confirmed", "", wallet::Uint256(21000),
       "2,USDG,confirmed," + op + ",,0.000000000000021,2.00"},
      {"a failed operation still charged", TrackedOperation{}, "failed", tx,
       wallet::Uint256("1000000000000000"), "2,USDG,failed," + tx + "," + op + ",0.001,"},
      {"replaced", TrackedOperation{}, "replaced", "", std::nullopt,
       "2,USDG,replaced,," + op + ",unknown,"},
      {"cancelled", TrackedOperation{}, "cancelled", "", std::nullopt,
       "2,USDG,cancelled,," + op + ",unknown,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TransactionRecord r = base;
    r.tracks = c.tracks;
    r.status = c.status;
    r.chain.transactionHash = c.transactionHash;
    r.chain.feeCharged = c.fee;
    // The counterparty was stored in lower case and is expected in checksum case.
    EXPECT_EQ(historyCsv({r}, {}),
              kHeader + "2023-11-14T22:13:20Z,send,0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168,," +
                  c.row + "\r\n");
  }
  // A counterparty that is no address stays as it was.
  TransactionRecord odd = base;
  odd.counterparty = "0x1";
  // The commas on both sides show that the field is exactly "0x1" and that the name after it is
  // empty.
  EXPECT_NE(historyCsv({odd}, {}).find(",send,0x1,,"), std::string::npos);
}

// The field `column` of each row after the header (no field here holds a comma or a quote).
std::vector<std::string> columnOf(const std::string& csv, std::size_t column) {
  std::vector<std::string> out;
  // Steps over the header and its CRLF. The loop below relies on each row ending in CRLF too, as
  // historyCsv writes them.
  std::size_t line = csv.find("\r\n") + 2;
  while (line < csv.size()) {
    const std::size_t end = csv.find("\r\n", line);
    std::size_t start = line;
    // Passes `column` commas, each time landing just after one: column 1 starts behind the first
    // comma, column 0 at the start of the row.
    for (std::size_t i = 0; i < column; ++i) start = csv.find(',', start) + 1;
    // Stopping at '\r' as well as at a comma lets the last column be read, which has no comma
    // after it.
    out.push_back(csv.substr(start, csv.find_first_of(",\r", start) - start));
    line = end + 2;
  }
  return out;
}

// The emergency transfer moves both assets in one operation: one fee, counted on one row.
TEST(history_csv, an_operations_fee_is_counted_once_table) {
  const std::string op = "0x" + std::string(64, 'a'), other = "0x" + std::string(64, 'b');
  const wallet::Uint256 fee("198000000000000");
  // With `charged` false the fee stays unset, as for an operation whose charge has not been
  // learned.
  auto record = [&](const char* id, const char* asset, const std::string& hash, Tracks tracks,
                    bool charged = true) {
    TransactionRecord r{.id = id, .hash = hash, .amount = "1", .asset = asset};
    r.tracks = tracks;
    if (charged) r.chain.feeCharged = fee;
    return r;
  };
  struct Case {
    const char* what;
    RecordList records;
    // One text per record, in the order of the list. The first row of an operation carries the fee
    // and a later row with the same hash names the asset of that first row, so a sum over the
    // column counts the fee once. A record tracked as a plain transaction keeps its own fee even
    // when its hash is the same.
    std::vector<std::string> fees, types;
  } cases[] = {
      {"one operation, two assets",
       {record("u", "USDG", op, TrackedOperation{}), record("e", "ETH", op, TrackedOperation{})},
       {"0.000198", "charged on the USDG row"},
       {"send", "send"}},
      {"two operations",
       {record("u", "USDG", op, TrackedOperation{}), record("e", "ETH", other, TrackedOperation{})},
       {"0.000198", "0.000198"},
       {"send", "send"}},
      {"one operation, its fee not yet known",
       {record("u", "USDG", op, TrackedOperation{}, false),
        record("e", "ETH", op, TrackedOperation{}, false)},
       {"unknown", "charged on the USDG row"},
       {"send", "send"}},
      {"sends of an earlier version that name no route",
       {record("e", "ETH", op, std::monostate{}), record("u", "USDG", op, std::monostate{})},
       {"0.000198", "charged on the ETH row"},
       {"send", "send"}},
      {"a plain transaction is no operation",
       {record("u", "USDG", op, TrackedOperation{}), record("t", "ETH", op, TrackedTransaction{})},
       {"0.000198", "0.000198"},
       {"send", "send"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string csv = historyCsv(c.records, {});
    EXPECT_EQ(columnOf(csv, 9), c.fees) << csv;
    EXPECT_EQ(columnOf(csv, 1), c.types) << csv;
  }
  // A withdrawal of the gas deposit says so; its fee is its own.
  TransactionRecord withdrawal = record("w", "ETH", op, TrackedOperation{});
  // The flag changes only the type column here; the fee column still holds the full charge.
  withdrawal.withdrawsDeposit = true;
  const std::string csv = historyCsv({withdrawal}, {});
  EXPECT_EQ(columnOf(csv, 1), std::vector<std::string>{"gas deposit withdrawal"});
  EXPECT_EQ(columnOf(csv, 9), std::vector<std::string>{"0.000198"});
}

}  // namespace
}  // namespace varkesto::state
