// The transfer detail view as the controller keeps it: opened from a record, following the
// record and the address book while open, closed by its own action or by the record's end.
#include <gtest/gtest.h>

#include "state/policy.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

const std::string kOpHash = "0x" + std::string(64, 'e');
const std::string kCarrier = "0x" + std::string(64, 'c');

// A pending send whose carrying transaction and fee the chain has named already.
void storeCharged(ControllerHarness& h, std::int64_t at) {
  json record = {{"id", "tx-9"},
                 {"hash", kOpHash},
                 {"type", "send"},
                 {"counterparty", kRecipient},
                 {"amount", "1"},
                 {"asset", "ETH"},
                 {"timestamp", at},
                 {"status", "pending"},
                 {"transactionHash", kCarrier},
                 {"feeCharged", "150000000000000"}};
  h.store->set(state::historyKey(kWalletAddress), json::array({record}).dump());
}

TEST(transfer_detail_flow, follows_its_record_and_the_address_book_until_closed) {
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  includeNothing(h.node);
  h.storeSavedWallet();
  storeCharged(h, clock.now());
  h.startWithWallet();
  h.action("openTransfer", {{"id", "tx-9"}});
  auto d = h.model()["transferDetail"];
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["status"], "pending");
  EXPECT_EQ(d["feeEth"], "0.00015");
  EXPECT_EQ(d["operationHash"], kOpHash);
  EXPECT_EQ(d["transactionHash"], kCarrier);
  EXPECT_EQ(d["block"], nullptr);
  EXPECT_EQ(d["contactName"], "");

  // Named while open: the view says the name without opening again.
  h.action("editContact", {{"address", kRecipient}});
  h.setField("contactName", "Bob");
  h.action("saveContact");
  EXPECT_EQ(h.model()["transferDetail"]["contactName"], "Bob");

  // The chain includes it: the view shows its status and block as the row does.
  h.node["eth_getLogs"] = includesEveryOperation(true);
  clock.advance(state::policy::kTrackEvery + std::chrono::milliseconds(500));
  h.settle();
  d = h.model()["transferDetail"];
  EXPECT_EQ(d["status"], "confirmed");
  EXPECT_EQ(d["block"], "16");

  h.action("closeTransfer");
  EXPECT_EQ(h.model()["transferDetail"], nullptr);
  h.action("openTransfer", {{"id", "tx-unknown"}});
  EXPECT_EQ(h.model()["transferDetail"], nullptr);
}

TEST(transfer_detail_flow, closes_when_its_record_leaves_the_history) {
  ControllerHarness h;
  h.store->set(state::kTotpEnrolledKey, "true");  // a reset is allowed
  h.storeSavedWallet();
  storeCharged(h, 0);
  h.startWithWallet();
  h.action("openTransfer", {{"id", "tx-9"}});
  ASSERT_TRUE(h.model()["transferDetail"].is_object());
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  EXPECT_FALSE(h.model()["hasWallet"]);
  EXPECT_EQ(h.model()["transferDetail"], nullptr);
}

}  // namespace
}  // namespace varkesto::testing
