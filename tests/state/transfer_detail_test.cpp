// The detail view's reading of a record and an ETH send's total.
#include "state/transfer_detail.hpp"

#include <gtest/gtest.h>

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;

// The two hashes differ so that a check can tell an operation's hash from a transaction's when one
// lands in the wrong field.
const std::string kOpHash = "0x" + std::string(64, 'a');
const std::string kTxHash = "0x" + std::string(64, 'b');
// One address in two spellings: the records hold the lower-case form, while the detail must print
// the checksummed one.
const std::string kLower = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kChecksummed = "0x52908400098527886E0F7030069857D2E4169EE7";

// Baseline that the record tests copy and alter: a confirmed ETH send tracked as a user operation,
// so its hash is the operation's. The chain's findings stay unset, so an unaltered copy has no
// fee, block or transaction hash to show.
TransactionRecord sendRecord() {
  TransactionRecord r;
  r.id = "tx-1";
  r.hash = kOpHash;
  r.counterparty = kLower;
  r.amount = "0.5";
  r.asset = "ETH";
  r.timestamp = 1700000000000;
  r.status = std::string(kConfirmed);
  r.tracks = TrackedOperation{.sender = kLower};
  return r;
}

TEST(transfer_detail, reads_each_kind_of_record_table) {
  struct Case {
    const char* name;
    TransactionRecord record;
    Json fee, block, operation, transaction, counterparty, contact;
  };
  // 198000000000000 wei divided by 10^18 is 0.000198 ETH, the fee text expected below.
  auto charged = sendRecord();
  charged.chain = {
      .block = 4663, .transactionHash = kTxHash, .feeCharged = wallet::Uint256("198000000000000")};
  auto pending = sendRecord();
  pending.status = std::string(kPending);
  // Tracking a transaction makes the record's own hash the transaction's, so it must appear as
  // transactionHash and leave operationHash null. 21000 wei prints as 0.000000000000021 ETH,
  // without rounding.
  auto direct = sendRecord();
  direct.hash = kTxHash;
  direct.tracks = TrackedTransaction{.sender = kLower};
  direct.chain.feeCharged = wallet::Uint256(21000);
  // With nothing tracked, the hash counts as the transaction's. A counterparty that is no address
  // passes through as written, and its contact name is an empty string, not null.
  auto receive = sendRecord();
  receive.type = "receive";
  receive.hash = kTxHash;
  receive.tracks = {};
  receive.counterparty = "Genesis";
  const Case cases[] = {
      {"operation charged", charged, "0.000198", "4663", kOpHash, kTxHash, kChecksummed, "Alice"},
      // Nothing the chain has said yet: every figure is absent, none made up.
      {"operation pending", pending, nullptr, nullptr, kOpHash, nullptr, kChecksummed, "Alice"},
      {"plain transaction", direct, "0.000000000000021", nullptr, nullptr, kTxHash, kChecksummed,
       "Alice"},
      {"receive from a name", receive, nullptr, nullptr, nullptr, kTxHash, "Genesis", ""},
  };
  // The book is keyed by the checksummed spelling, so finding Alice from a lower-case record
  // requires a match across letter case.
  const AddressBook book{{kChecksummed, "Alice"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json d = transferDetailJson(c.record, book);
    EXPECT_EQ(d["feeEth"], c.fee);
    EXPECT_EQ(d["block"], c.block);
    EXPECT_EQ(d["operationHash"], c.operation);
    EXPECT_EQ(d["transactionHash"], c.transaction);
    EXPECT_EQ(d["counterparty"], c.counterparty);
    EXPECT_EQ(d["contactName"], c.contact);
    EXPECT_EQ(d["status"], c.record.status);
    EXPECT_EQ(d["amount"], c.record.amount);
  }
}

// An operation that moved both assets (the emergency transfer) has a record of each and one fee.
TEST(transfer_detail, names_the_records_that_share_the_fee_table) {
  auto eth = sendRecord();
  auto usdg = sendRecord();
  usdg.id = "tx-2";
  usdg.asset = "USDG";
  auto later = sendRecord();
  later.id = "tx-3";
  later.hash = kTxHash;
  // Same hash as the ETH record, but tracked as a transaction: an equal hash alone must not make
  // two records share a fee.
  auto direct = sendRecord();
  direct.id = "tx-4";
  direct.tracks = TrackedTransaction{.sender = kLower};
  struct Case {
    const char* name;
    TransactionRecord record;
    // The history may contain the record itself, as in the first case, where the answer must still
    // be the other record's asset.
    RecordList history;
    Json sharedWith;
  } cases[] = {
      {"the ETH record of the two", eth, {usdg, eth, later}, "USDG"},
      {"the USDG record of the two", usdg, {usdg, eth, later}, "ETH"},
      {"an operation of one record", later, {usdg, eth, later}, nullptr},
      {"no history given", eth, {}, nullptr},
      {"a plain transaction with the same hash", eth, {eth, direct}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transferDetailJson(c.record, {}, c.history)["feeSharedWith"], c.sharedWith);
  }
  auto withdrawal = sendRecord();
  withdrawal.withdrawsDeposit = true;
  EXPECT_EQ(transferDetailJson(withdrawal, {})["withdrawsDeposit"], true);
  EXPECT_EQ(transferDetailJson(eth, {})["withdrawsDeposit"], false);
}

// A record without a reason or a count of minutes yields null for both, so absence stays distinct
// from an empty text or zero.
TEST(transfer_detail, says_the_reason_and_the_minutes_unseen) {
  auto failed = sendRecord();
  failed.status = std::string(kFailed);
  failed.reason = "The transfer failed on chain: out of gas";
  failed.chain.notSeenMinutes = 12;
  const Json d = transferDetailJson(failed, {});
  EXPECT_EQ(d["reason"], "The transfer failed on chain: out of gas");
  EXPECT_EQ(d["notSeenMinutes"], 12);
  EXPECT_EQ(transferDetailJson(sendRecord(), {})["reason"], nullptr);
  EXPECT_EQ(transferDetailJson(sendRecord(), {})["notSeenMinutes"], nullptr);
}

TEST(send_total, adds_the_fee_to_the_amount_exactly_table) {
  struct Case {
    const char* name;
    const char* amount;
    Json simulation;
    // approxEth adds the estimated fee, 0.1 + 0.000064 = 0.100064, and upToEth the bound, 0.1 +
    // 0.000150 = 0.10015 with the trailing zero dropped. A missing bound nulls upToEth alone; a
    // null estimate nulls the whole total, even when a bound is there.
    Json expected;
  } cases[] = {
      {"estimate and bound",
       "0.1",
       {{"estimatedFeeEth", "0.000064"}, {"maxFeeEth", "0.000150"}},
       {{"approxEth", "0.100064"}, {"upToEth", "0.10015"}}},
      // 18 decimals: no rounding to the fee's six.
      {"the smallest unit",
       "0.000000000000000001",
       {{"estimatedFeeEth", "0.000001"}},
       {{"approxEth", "0.000001000000000001"}, {"upToEth", nullptr}}},
      {"estimate failed", "1", {{"estimatedFeeEth", nullptr}, {"maxFeeEth", "0.1"}}, nullptr},
      {"no simulation", "1", nullptr, nullptr},
      {"an amount that is no number", "abc", {{"estimatedFeeEth", "0.1"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendTotalJson(c.amount, c.simulation), c.expected);
  }
}

}  // namespace
}  // namespace varkesto::state
