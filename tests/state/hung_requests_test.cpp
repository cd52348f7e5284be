// A wallet service that never answers: every request has the 30 s limit of the HTTP layer, so
// busy, confirmingTotp and recovering always come back.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/state/controller_harness.hpp"

namespace varkesto::testing {
namespace {

using std::chrono::milliseconds;

// The reply is held 40 s, 10 s past the limit, so the client gives up before this 200 is sent.
// With a delay under 30 s the answer would arrive in time and no limit would be tested.
const Reply kHung{.status = 200, .body = "{}", .delay = milliseconds(40000)};
const std::string kUnreachable =
    "The co-signer service cannot be reached. Check your connection and try again.";

TEST(hung_requests, flags_come_back_after_the_time_limit) {
  // Two controllers, because the transfer and the pairing need a loaded wallet while the recovery
  // is run from a start without one.
  ControllerHarness wallet, recovering;
  std::string base = std::string("POST /v1/wallets/") + kWalletAddress;
  wallet.service[base + "/cosign"] = [](const RecordedRequest&) { return kHung; };
  wallet.service[base + "/totp/confirm"] = [](const RecordedRequest&) { return kHung; };
  recovering.service[base + "/recover"] = [](const RecordedRequest&) { return kHung; };
  wallet.startWithWallet();
  recovering.start();
  recovering.settle();

  wallet.action("openSend");
  wallet.setField("sendRecipient", kRecipient);
  wallet.setField("sendAmount", "0.1");
  wallet.action("confirmTransfer");
  // The code goes out while the transfer is still waiting, so both flags are up at once and each
  // has to come back by itself.
  wallet.setField("pairingCode", "123456");
  wallet.action("confirmTotpPairing");
  recovering.setField("recoverAddress", kWalletAddress);
  recovering.setField("recoverKey",
                      "0x8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f");
  recovering.setField("recoverCode", "123456");
  ::testing::internal::CaptureStderr();
  recovering.action("recoverAccount");
  // Read before settle(), while the replies are still held; afterwards the flags would be down and
  // the later checks would prove nothing.
  EXPECT_TRUE(wallet.model()["busy"]);
  EXPECT_TRUE(wallet.model()["confirmingTotp"]);
  EXPECT_TRUE(recovering.model()["recovering"]);

  wallet.settle();
  recovering.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(wallet.model()["busy"]);
  EXPECT_FALSE(wallet.model()["confirmingTotp"]);
  EXPECT_FALSE(recovering.model()["recovering"]);
  auto toasts = wallet.toasts();
  {
    // Two requests run into their limits together and either toast may come first. Sorted,
    // "error|Invalid Code" stands before "error|Transfer Failed".
    std::sort(toasts.begin(), toasts.end());
    EXPECT_EQ(toasts, (std::vector<std::string>{
                          "error|Invalid Code|Please check your 6-digit code and try again.",
                          "error|Transfer Failed|" + kUnreachable}));
  }
  EXPECT_EQ(recovering.toasts(), std::vector<std::string>{"error|Recovery Failed|" + kUnreachable});
}

TEST(hung_requests, a_silent_price_service_holds_no_flow_open) {
  ControllerHarness h;
  h.price.delay = milliseconds(40000);
  auto began = std::chrono::steady_clock::now();
  h.startWithWallet();  // settles: the balance refresh and what it started are done
  // 5 s is far below both the 40 s delay and the 30 s limit, so passing means settle() did not
  // wait for the price at all. A price request still open must not count against idle() either.
  EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(5000));
  EXPECT_EQ(h.model()["ethBalance"], "1.5000");
  EXPECT_TRUE(h.controller->idle());
}

}  // namespace
}  // namespace varkesto::testing
