/*
 * Pins the JSON form of the transaction history: the text a list of records becomes, what
 * parseHistory makes of older, newer and broken texts, and how historyKey and readHistory find a
 * list in a LocalStore. Much of it is a round trip, where a parsed record must write back the text
 * it came from; members that are not understood travel in `extra` for that reason. Other tests
 * cover setTracking and writeTracking, which switch what a record follows, and new ids and the
 * single form of amounts. kSent is the shared base that tests copy and change.
 */
#include "state/transaction_record.hpp"

#include <gtest/gtest.h>

#include <set>

#include "state/history_list.hpp"
#include "state/local_store.hpp"
#include "tests/state/temp_dir.hpp"

namespace varkesto::state {
namespace {

// Sets neither type nor status, so the expected texts also pin their defaults, "send" and
// "confirmed".
const TransactionRecord kSent{.id = "tx-1700000000123",
                              .hash = "0x" + std::string(64, 'a'),
                              .counterparty = "0xAbCdEf0000000000000000000000000000000001",
                              .amount = "0.50",
                              .asset = "ETH",
                              .timestamp = 1700000000123};

// The text is compared whole, so the order of members is part of the stored format. A record
// without a hash leaves the member out instead of writing null or an empty string.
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
  // An absent hash must come back as no value: an empty string would compare unequal.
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
  // `extra` holds the unknown members as the text of one JSON object, in the order they were read.
  // Writing puts them back as plain members after `status`, not nested under a name of their own.
  EXPECT_EQ(list[0].extra, R"({"fee":{"eth":"0.1"},"note":"x"})");
  EXPECT_EQ(historyText(list), text);
  EXPECT_EQ(historyText({kSent}).find("extra"), std::string::npos);
}

TEST(transaction_record, a_withdrawal_of_the_gas_deposit_says_so_and_older_lists_read_the_same) {
  // Left without its closing brace, so that a case can append a further member before closing the
  // object.
  const std::string base =
      R"({"id":"tx-1","type":"send","counterparty":"0xab","amount":"1","asset":"ETH",)"
      R"("timestamp":7,"status":"failed")";
  struct Case {
    const char* name;
    std::string text;
    bool withdraws;
    std::string writtenBack;
  } cases[] = {
      {"a withdrawal", "[" + base + R"(,"withdrawsDeposit":true}])", true,
       "[" + base + R"(,"withdrawsDeposit":true}])"},
      {"an older record", "[" + base + "}]", false, "[" + base + "}]"},
      {"false is the default, not written", "[" + base + R"(,"withdrawsDeposit":false}])", false,
       "[" + base + "}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = parseHistory(c.text);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].withdrawsDeposit, c.withdraws);
    // The false that is not written must not land here either, or it would come back in the
    // written text.
    EXPECT_EQ(list[0].extra, "");
    EXPECT_EQ(historyText(list), c.writtenBack);
  }
}

TEST(transaction_record, unreadable_history_gives_the_empty_list) {
  // Covers text that is not JSON, text cut short, and valid JSON of the wrong kind. The last one
  // is a JSON string whose content merely looks like an empty list.
  const char* texts[] = {"not json", "", "{\"id\":1}", "null", "[1,", "\"[]\""};
  for (const char* text : texts) EXPECT_TRUE(parseHistory(text).empty()) << text;
}

TEST(transaction_record, malformed_entries_are_left_out) {
  std::string good = historyText({kSent});
  // Drops the outer brackets, which leaves the bare object to be placed between bad neighbours.
  good = good.substr(1, good.size() - 2);
  // The bad entries are a bare number, an object with a text timestamp and several members absent,
  // and one that is complete but has a number as its hash. The hash may be absent, yet one of the
  // wrong type costs the whole record. The good entry must survive with bad ones on both sides.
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
  // The key is built from the mixed-case address and the read below uses the lower-case one, so
  // the two meet only because historyKey lowers its input.
  store.set(historyKey("0xAbCDef01"), historyText({kSent}));
  EXPECT_EQ(readHistory(store, "0xabcdef01"), std::vector<TransactionRecord>{kSent});
  EXPECT_TRUE(readHistory(store, "").empty());
  store.set(historyKey("0xabcdef02"), "{broken");
  EXPECT_TRUE(readHistory(store, "0xABCDEF02").empty());
  // The read below repeats the address that gave a record above, so its empty result comes from
  // the refused read and not from a missing list. Here a store failure gives an empty list, not an
  // exception.
  store.setFaultHook([](LocalStore::Operation, std::string_view) { return true; });
  EXPECT_TRUE(readHistory(store, "0xabcdef01").empty());
}

TEST(transaction_record, records_earlier_versions_wrote_read_with_what_they_track_table) {
  // Stored texts as earlier versions wrote them: no suffix on the id, then no reason, no
  // fromBlock, no priceUsd, no tracks. Their hash may be a user operation's or, when the direct
  // route set it, a transaction's: they say nothing of which (monostate), so both are looked up.
  const std::string hash = "0x" + std::string(64, 'e');
  const std::string older =
      R"({"id":"tx-1700000000123","hash":")" + hash +
      R"(","type":"send","counterparty":"0x3333333333333333333333333333333333333333",)"
      R"("amount":"1","asset":"ETH","timestamp":1700000000123,"status":"confirmed"})";
  const std::string withReason =
      R"({"id":"tx-1700000000124","hash":")" + hash +
      R"(","type":"send","counterparty":"0x3333333333333333333333333333333333333333",)"
      R"("amount":"1","asset":"USDG","timestamp":1700000000124,"status":"failed",)"
      R"("reason":"dropped","fromBlock":"0x10","priceUsd":2450.5})";
  const std::string noHash =
      R"({"id":"tx-1700000000125","type":"send","counterparty":"0x3333333333333333333333333333333333333333",)"
      R"("amount":"1","asset":"ETH","timestamp":1700000000125,"status":"pending"})";
  // The nonce parts are decimal strings in the text and numbers in TrackedOperation, here 1 and 7,
  // while fromBlock keeps its hex text "0x10" in the record.
  const std::string current =
      R"({"id":"tx-1700000000126-0a1b2c3d","hash":")" + hash +
      R"(","type":"send","counterparty":"0x3333333333333333333333333333333333333333",)"
      R"("amount":"1","asset":"ETH","timestamp":1700000000126,"status":"pending",)"
      R"("fromBlock":"0x10","tracks":"userOperation","sender":"0x1111111111111111111111111111111111111111",)"
      R"("nonceKey":"1","sequence":"7"})";
  // A direct transaction has a single `nonce` where a user operation has `nonceKey` and
  // `sequence`.
  const std::string direct =
      R"({"id":"tx-1700000000127-0a1b2c3e","hash":")" + hash +
      R"(","type":"send","counterparty":"0x3333333333333333333333333333333333333333",)"
      R"("amount":"1","asset":"ETH","timestamp":1700000000127,"status":"pending",)"
      R"("tracks":"transaction","sender":"0x2222222222222222222222222222222222222222","nonce":"4"})";
  struct Case {
    const char* name;
    std::string stored;
    Tracks tracks;
    std::optional<std::string> reason, fromBlock;
  } cases[] = {
      {"oldest: no reason, no fromBlock", older, std::monostate{}, std::nullopt, std::nullopt},
      {"with reason and fromBlock", withReason, std::monostate{}, "dropped", "0x10"},
      {"an answer without hash", noHash, std::monostate{}, std::nullopt, std::nullopt},
      {"a user operation", current,
       TrackedOperation{"0x1111111111111111111111111111111111111111", 1, 7}, std::nullopt, "0x10"},
      {"a direct transaction", direct,
       TrackedTransaction{"0x2222222222222222222222222222222222222222", 4}, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = parseHistory("[" + c.stored + "]");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].tracks, c.tracks);
    EXPECT_EQ(list[0].reason, c.reason);
    EXPECT_EQ(list[0].fromBlock, c.fromBlock);
    // Empty for the rows with priceUsd, sender or the nonce members too, which shows that these
    // are read as known members and not just passed through.
    EXPECT_EQ(list[0].extra, "");
    // Written back as it was read: an earlier version reads its own form again.
    EXPECT_EQ(historyText(list), "[" + c.stored + "]");
  }
}

// The first record names a kind not known here, "intent". The second names a known kind, but its
// nonce "-1" is no unsigned number. Neither fault may cost the record or its text.
TEST(transaction_record, tracking_of_a_kind_or_shape_not_known_here_is_kept_as_it_was) {
  const std::string stored =
      R"([{"id":"tx-1","hash":"0x1","type":"send","counterparty":"0x3","amount":"1",)"
      R"("asset":"ETH","timestamp":1,"status":"pending","tracks":"intent","sender":"0x2",)"
      R"("nonce":"9"},)"
      R"({"id":"tx-2","hash":"0x1","type":"send","counterparty":"0x3","amount":"1",)"
      R"("asset":"ETH","timestamp":1,"status":"pending","tracks":"transaction","sender":"0x2",)"
      R"("nonce":"-1"}])";
  auto list = parseHistory(stored);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& record : list) {
    // The typed field stays at its default while the raw members wait in `extra`, so a rewrite of
    // the list does not lose them.
    EXPECT_EQ(record.tracks, Tracks{}) << record.id;
    EXPECT_NE(record.extra.find("\"tracks\""), std::string::npos) << record.id;
  }
  EXPECT_EQ(historyText(list), stored);
}

TEST(transaction_record, a_typed_record_round_trips_and_its_tracking_can_change) {
  TransactionRecord record = kSent;
  // The nonce key 2^100 does not fit in 64 bits, so the round trip fails if it is narrowed on the
  // way.
  setTracking(record, {"0x" + std::string(64, 'b'),
                       TrackedOperation{"0x1111111111111111111111111111111111111111",
                                        wallet::Uint256(1) << 100, wallet::Uint256(2)}});
  EXPECT_EQ(parseHistory(historyText({record})), std::vector<TransactionRecord>{record});
  // The direct route after the bundler: the record follows the transaction from then on.
  nlohmann::ordered_json entry = recordJson(record);
  // Works on the JSON entry in place, so the new tracking has to replace the old members there as
  // well as add its own.
  writeTracking(entry, {"0x" + std::string(64, 'c'),
                        TrackedTransaction{"0x2222222222222222222222222222222222222222", 0}});
  auto reread = parseHistory("[" + entry.dump() + "]");
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread[0].hash, "0x" + std::string(64, 'c'));
  EXPECT_EQ(reread[0].tracks,
            Tracks(TrackedTransaction{"0x2222222222222222222222222222222222222222", 0}));
  // Left behind, these would mix the members of a user operation into an entry that now tracks a
  // transaction.
  EXPECT_FALSE(entry.contains("nonceKey"));
  EXPECT_FALSE(entry.contains("sequence"));
}

TEST(transaction_record, the_signed_operation_and_the_chain_marks_round_trip) {
  TransactionRecord record = kSent;
  const std::string signedOp = R"({"sender":"0x1111111111111111111111111111111111111111",)"
                               R"("nonce":"0x7","signature":"0xab"})";
  // The operation's nonce 0x7 matches key 0 and sequence 7.
  setTracking(record,
              {"0x" + std::string(64, 'b'),
               TrackedOperation{"0x1111111111111111111111111111111111111111", 0, 7, signedOp}});
  record.chain = {.block = 16,
                  .blockHash = "0x" + std::string(64, 'f'),
                  .settled = true,
                  .notSeenMinutes = 12,
                  .transactionHash = "0x" + std::string(64, 'c'),
                  .feeCharged = wallet::Uint256("198000000000000")};
  const std::string text = historyText({record});
  // signedOp is text in the record but a nested object in the store. Stored as a string, its
  // quotes would be escaped and this search would find nothing.
  EXPECT_NE(text.find(R"("userOp":{"sender")"), std::string::npos) << text;  // an object
  // Block 16 is written as the hex string "0x10", whereas the minutes stay a JSON number and the
  // fee is a decimal string.
  EXPECT_NE(text.find(R"("block":"0x10","blockHash":"0xfff)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("settled":true,"notSeenMinutes":12)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("feeCharged":"198000000000000")"), std::string::npos) << text;
  EXPECT_EQ(parseHistory(text), std::vector<TransactionRecord>{record});
  // Marks of another shape are none; a record without them (every older one) has none.
  auto odd = parseHistory(R"([{"id":"tx-1","type":"send","counterparty":"0x","amount":"1",)"
                          R"("asset":"ETH","timestamp":1,"status":"pending","block":16,)"
                          R"("blockHash":"0xff","settled":"yes","notSeenMinutes":"5",)"
                          R"("transactionHash":7,"feeCharged":"-1",)"
                          R"("tracks":"userOperation","sender":"0x1","nonceKey":"0",)"
                          R"("sequence":"1","userOp":"0xab"}])");
  // Bad marks do not cost the record, unlike a hash of the wrong type. The tracking is still read
  // as a user operation, and the userOp that is a string instead of an object leaves signedOp
  // empty.
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].chain, ChainMark{});
  EXPECT_EQ(std::get<TrackedOperation>(odd[0].tracks).signedOp, "");
  EXPECT_EQ(parseHistory(historyText({kSent}))[0].chain, ChainMark{});
}

TEST(transaction_record, ids_differ_within_one_millisecond) {
  std::set<std::string> ids;
  // The timestamp is the same for all thousand ids, so the suffix alone must tell them apart; a
  // repeat would leave the set smaller.
  for (int i = 0; i < 1000; ++i) ids.insert(makeRecordId(1700000000123));
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.begin()->rfind("tx-1700000000123-", 0), 0u);
  // Eight characters follow the second dash, as in "tx-1700000000126-0a1b2c3d".
  EXPECT_EQ(ids.begin()->size(), std::string("tx-1700000000123-").size() + 8);
}

// Leading zeros go, a bare point gains a zero, and trailing zeros go only from a fraction: "1.000"
// becomes "1", point included, but "10" stays as it is.
TEST(transaction_record, amounts_read_in_one_form) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {".5", "0.5"},
      {"0.50", "0.5"},
      {"007", "7"},
      {"1.000", "1"},
      {"0", "0"},
      {"10", "10"},
      {"abc", "abc"},
      {"1 5", "1 5"},                                          // not a number: kept
      {"0.000000000000000000001", "0.000000000000000000001"},  // never rounded
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalAmount(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varkesto::state
