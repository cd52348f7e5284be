// "Export history" through the page's intent: what is handed to the file saver, and the toasts.
#include <gtest/gtest.h>

#include "state/file_saver.hpp"
#include "state/state_error.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/old_history.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

// Drives the export through the controller with a fake saver, then checks what reached the saver
// and which toast followed. The fake keeps the suggested name and the CSV text, then answers with
// a path, with nothing, or by throwing. The controller is given the saver's address, so the saver
// must live until settle() has let the export finish; results are read only after that.
struct FakeSaver : state::FileSaver {
  std::optional<std::string> answer = "/home/user/Documents/history.csv";
  std::string refusal;
  std::string name, content;
  platform::Task<std::optional<std::string>> save(std::string suggested,
                                                  std::string text) override {
    // Recorded before the refusal is thrown, so the name and content can be checked in the failing
    // case too.
    name = suggested;
    content = text;
    if (!refusal.empty()) throw state::StateError(refusal);
    co_return answer;
  }
};

TEST(export_flow, saves_the_history_as_csv_and_says_where) {
  // Toasts read kind|title|message, and an empty string means none was shown. Success names only
  // the last part of the path, while a refusal's text is passed on whole.
  struct Case {
    std::optional<std::string> answer;
    std::string refusal, toast;
  } cases[] = {
      {"/home/user/Documents/history.csv", "",
       "success|History Exported|1 transaction saved to history.csv"},
      {std::nullopt, "", ""},  // cancelled: nothing to say
      {std::nullopt, "Failed to write /ro/h.csv: Permission denied",
       "error|Export Failed|Failed to write /ro/h.csv: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    // A new harness for each case keeps an earlier toast from showing up in the cancelled one,
    // which expects none.
    ControllerHarness h;
    h.storeSavedWallet();
    storeOldHistory(*h.store, kWalletAddress,
                    R"([{"id":"tx-1","type":"send","counterparty":")" + std::string(kRecipient) +
                        R"(","amount":"2","asset":"USDG","timestamp":0,"status":"confirmed"}])");
    FakeSaver saver;
    saver.answer = c.answer;
    saver.refusal = c.refusal;
    h.start();
    h.controller->setFileSaver(&saver);
    h.settle();
    h.action("exportHistory");
    h.settle();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(saver.name.rfind("varkesto-history-", 0), 0u) << saver.name;
    EXPECT_EQ(saver.name.substr(saver.name.size() - 4), ".csv");
    // Timestamp 0 becomes the 1970 date. The stored record has no hashes and no fee, hence two
    // empty columns and "unknown", and 2 USDG is valued at 2.00.
    EXPECT_NE(saver.content.find("\r\n1970-01-01T00:00:00Z,send," + std::string(kRecipient) +
                                 ",,2,USDG,confirmed,,,unknown,2.00\r\n"),
              std::string::npos)
        << saver.content;
    EXPECT_EQ(h.lastToast(), c.toast);
    // The flag must be cleared after a save, a cancel and a refusal alike.
    EXPECT_FALSE(h.model()["exporting"]);
  }
}

TEST(export_flow, without_a_saver_it_says_so) {
  ControllerHarness h;
  h.startWithWallet();
  h.action("exportHistory");
  h.settle();
  EXPECT_EQ(h.lastToast(), "error|Export Failed|Saving files is not available here.");
}

TEST(export_flow, a_sent_record_keeps_the_price_the_wallet_had) {
  ControllerHarness h;
  h.startWithWallet();
  // The price has to arrive before the send for the record to carry it: 0.5 ETH at 3000 gives the
  // 1500.00 expected in the CSV.
  h.runFor(std::chrono::milliseconds(300));  // the price feed's 3000
  h.action("openSend");
  h.setField("selectedAsset", "ETH");
  h.setField("sendRecipient", kRecipient);
  h.setField("sendAmount", "0.5");
  h.action("confirmTransfer");
  h.settle();
  ASSERT_EQ(h.model()["transactions"].size(), 1u) << h.lastToast();
  EXPECT_EQ(h.model()["transactions"][0]["priceUsd"], 3000);
  FakeSaver saver;
  h.controller->setFileSaver(&saver);
  h.action("exportHistory");
  h.settle();
  // The operation by the hash computed before it was sent, beside the bundle that carried it and
  // the fee its event charged.
  std::string hash = h.model()["transactions"][0]["hash"];
  std::string bundle = h.model()["transactions"][0]["transactionHash"];
  // The two hashes must differ, or the row check below could not notice swapped columns.
  EXPECT_NE(bundle, hash);
  EXPECT_NE(saver.content.find(",0.5,ETH,confirmed," + bundle + "," + hash + ",0.000123,1500.00"),
            std::string::npos)
      << saver.content;
}

}  // namespace
}  // namespace varkesto::testing
