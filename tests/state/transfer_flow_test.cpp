/*
 * Drives the Send form through a controller harness, from typed fields to a confirmed, pending or
 * failed record, with the node's and the wallet service's answers scripted per test. A test fills
 * the form, sends reviewTransfer or confirmTransfer, and calls settle before it reads the model,
 * the toasts, the stored history or the requests received. Answers installed after the wallet has
 * started leave the start untouched and change what later steps see. The central rules are that
 * record and nonce are stored before anything is submitted, and that a transfer the bundler may
 * have taken is not broadcast directly as well.
 */
#include <gtest/gtest.h>

#include "state/history_list.hpp"
#include "state/pending_nonces.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/abi.hpp"
#include "wallet/constants.hpp"
#include "wallet/keccak.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A wallet holding 1.5 ETH and 250 USDG, the Send form filled.
void fillForm(ControllerHarness& h, const std::string& asset, const std::string& recipient,
              const std::string& amount) {
  // The form is opened before its fields are set. Nothing is submitted or settled here: the caller
  // sends its own action next and then settles.
  h.action("openSend");
  h.setField("selectedAsset", asset);
  h.setField("sendRecipient", recipient);
  h.setField("sendAmount", amount);
}

// Toasts are compared as kind, title and message joined by bars. This one answers text that is not
// a plain decimal number, such as "1,5" or "1e3"; "-1" is readable as a number and gets the
// greater-than-zero message instead.
constexpr const char* kFormText =
    "error|Invalid Amount|Enter the amount in digits with an optional decimal point, such as 1.5.";

TEST(transfer_flow, check_table) {
  struct Case {
    // A null toast means that the form accepts the input and moves on to the preview. The two tiny
    // USDG amounts mark the rounding edge: 0.0000005 is half a unit and becomes 0.000001, while
    // 0.0000001 rounds to nothing and is refused.
    const char *asset, *recipient, *amount, *toast;
  } cases[] = {
      {"ETH", "0x5fc5360d0400a0fd4f2af552add042d716f1d168", "0.5", nullptr},  // all lower case
      {"ETH", "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168", "1.5", nullptr},  // the whole balance
      {"ETH", "0x5Fc5360D0400a0Fd4f2af552ADD042D716F1d168", "0.5",  // one letter's case wrong
       "error|Invalid Address|The address's checksum (its mix of capital and small letters) does "
       "not match. Check it for a mistyped character."},
      {"ETH", "0x5fc5360d0400a0fd4f2af552add042d716f1d16", "0.5",  // 39 digits
       "error|Invalid Address|Recipient must be a valid 0x-prefixed address."},
      {"ETH", "0X5FC5360D0400A0FD4F2AF552ADD042D716F1D168", "0.5",
       "error|Invalid Address|Recipient must be a valid 0x-prefixed address."},
      {"ETH", kRecipient, "0",
       "error|Invalid Amount|Please enter a transfer amount greater than 0."},
      {"ETH", kRecipient, "-1",
       "error|Invalid Amount|Please enter a transfer amount greater than 0."},
      {"ETH", kRecipient, "abc", kFormText},
      {"ETH", kRecipient, "1.50001", "error|Insufficient Balance|Available balance: 1.5000 ETH"},
      {"USDG", kRecipient, "250.01", "error|Insufficient Balance|Available balance: 250.00 USDG"},
      // The form reads the amount as the transfer does: what it refuses is refused here.
      {"USDG", kRecipient, "1,5", kFormText},
      // A space is never dropped: "1 5" is no 15.
      {"USDG", kRecipient, "1 5",
       "error|Invalid Amount|Enter the amount without spaces, such as 1500.5."},
      {"USDG", kRecipient,
       "1\xc2\xa0"
       "000",
       "error|Invalid Amount|Enter the amount without spaces, such as 1500.5."},
      {"USDG", kRecipient, "1e3", kFormText},
      {"ETH", kRecipient, "Infinity", kFormText},
      // Nothing would move: below the asset's smallest unit.
      {"USDG", kRecipient, "0.0000001",
       "error|Invalid Amount|The amount is below the smallest unit of USDG (0.000001 USDG)."},
      {"ETH", kRecipient, "0.0000000000000000001",
       "error|Invalid Amount|The amount is below the smallest unit of ETH "
       "(0.000000000000000001 ETH)."},
      {"USDG", kRecipient, "0.0000005", nullptr},  // rounds up to one unit
      {"USDG", "0x0000000000000000000000000000000000000000", "1",
       "error|Invalid Address|The zero address cannot receive transfers: anything sent there is "
       "lost for good."},
      {"USDG", kWalletAddress, "1",
       "error|Invalid Address|This is your own wallet address. Enter the address you want to "
       "send to."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.asset) + " " + c.recipient + " " + c.amount);
    // A new harness for each case keeps earlier toasts out of the comparison, which expects the
    // complete list.
    ControllerHarness h;
    h.startWithWallet();
    fillForm(h, c.asset, c.recipient, c.amount);
    h.action("reviewTransfer");
    h.settle();
    auto m = h.model();
    if (c.toast) {
      // Comparing the whole list also proves that one bad input raises one message, not several.
      EXPECT_EQ(h.toasts(), std::vector<std::string>{c.toast});
      EXPECT_EQ(m["sendStep"], "form");
    } else {
      EXPECT_TRUE(h.toasts().empty());
      EXPECT_EQ(m["sendStep"], "preview");
    }
  }
}

// The preview and the record name the amount in one form, whatever was typed.
TEST(transfer_flow, amounts_are_shown_in_one_form) {
  struct Case {
    // typedAmount differs from amount only in the rounded case. Leading and trailing zeros are a
    // matter of spelling, so "0010.500" gives 10.5 in both fields.
    const char *asset, *typed, *amount, *typedAmount;
  } cases[] = {
      {"USDG", ".5", "0.5", "0.5"},
      {"USDG", "0010.500", "10.5", "10.5"},
      {"ETH", "1", "1", "1"},
      {"USDG", "0.0000005", "0.000001", "0.0000005"},  // rounded: the preview says from what
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ControllerHarness h;
    h.startWithWallet();
    fillForm(h, c.asset, kRecipient, c.typed);
    h.action("reviewTransfer");
    h.settle();
    EXPECT_EQ(h.model()["transferPreview"]["amount"], c.amount);
    EXPECT_EQ(h.model()["transferPreview"]["typedAmount"], c.typedAmount);
    h.action("confirmTransfer");
    h.settle();
    // The assertion ends the test before element 0 is read from an empty list, and prints the last
    // toast as the likely cause.
    ASSERT_EQ(h.model()["transactions"].size(), 1u) << h.lastToast();
    EXPECT_EQ(h.model()["transactions"][0]["amount"], c.amount);
  }
}

TEST(transfer_flow, simulation_table) {
  // At 1 gwei, 21,000 gas costs 0.000021 ETH. With raised fees it costs 21,000 x 6.2 gwei =
  // 0.0001302 ETH, shown as 0.000130. The dollar text 0.3906 is that unrounded fee at 3,000
  // dollars per ETH; the rounded one would give 0.3900.
  struct Case {
    const char *asset, *amount;
    NodeMethod estimate;   // empty: the default estimate
    // This price feeds the displayed gwei text, not the fee. In the case with no answer the text
    // reads 1.06, yet the fee stays 0.000021; 21,000 gas at 1.06 gwei would have shown 0.000022.
    const char* gasPrice;  // the node's gas price, nullptr: never answered
    // Compared as a whole object, so a key left out matters: the warning cases have no maxFeeEth
    // at all, whereas their gas limit and estimated fees are present as null.
    json simulation;
    // The bound uses the gas limits instead of the estimate: about 300,600 gas x (5 x 1.25 + 1.2)
    // gwei = 0.00223947 ETH, rounded up to 0.002240 so that the figure shown is not below the real
    // limit.
    bool raisedFees = false;  // the node asks a 5 gwei base fee and a 1 gwei tip
  } cases[] = {
      {"ETH",
       "0.5",
       {},
       "0x3b9aca00",
       {{"status", "success"},
        {"title", "Simulation Passed"},
        {"gasLimit", "21000"},
        {"gasPriceGwei", "1.00"},
        {"estimatedFeeEth", "0.000021"},
        {"estimatedFeeUsd", "0.0630"},
        {"maxFeeEth", "0.000301"},  // (100,000 + 150,000 + about 50,600 gas) x 1 gwei, rounded up
        {"message", "Simulation passed. Contract call verified with zero reverts."}}},
      {"ETH",
       "0.5",
       {},
       "0x3b9aca00",
       {{"status", "success"},
        {"title", "Simulation Passed"},
        {"gasLimit", "21000"},
        {"gasPriceGwei", "1.00"},
        // The operation's 21,000 gas at 5 gwei and the tip of 1.2 gwei.
        {"estimatedFeeEth", "0.000130"},
        {"estimatedFeeUsd", "0.3906"},
        {"maxFeeEth", "0.002240"},  // the limits at 6.25 + 1.2 gwei
        {"message", "Simulation passed. Contract call verified with zero reverts."}},
       true},
      // A gas price the node never gave: the feed's text, but the fee is the operation's own.
      {"ETH",
       "0.5",
       {},
       nullptr,
       {{"status", "success"},
        {"title", "Simulation Passed"},
        {"gasLimit", "21000"},
        {"gasPriceGwei", "1.06"},
        {"estimatedFeeEth", "0.000021"},
        {"estimatedFeeUsd", "0.0630"},
        {"maxFeeEth", "0.000301"},
        {"message", "Simulation passed. Contract call verified with zero reverts."}}},
      // A failed estimate is never a pass, and no fee stands in for it.
      {"ETH",
       "0.5",
       fails("execution reverted: ERC20: transfer amount exceeds balance"),
       nullptr,
       {{"status", "warning"},
        {"title", "Transfer Would Revert"},
        {"gasLimit", nullptr},
        {"gasPriceGwei", "1.06"},
        {"estimatedFeeEth", nullptr},
        {"estimatedFeeUsd", nullptr},
        {"message",
         "The network says this transfer would revert: execution reverted: ERC20: "
         "transfer amount exceeds balance"}}},
      {"USDG",
       "1.5",
       unreachable(502),
       "0x3b9aca00",
       {{"status", "warning"},
        {"title", "Not Simulated"},
        {"gasLimit", nullptr},
        {"gasPriceGwei", "1.00"},
        {"estimatedFeeEth", nullptr},
        {"estimatedFeeUsd", nullptr},
        {"message",
         "Could not reach the network to simulate this transfer. Its outcome and fee "
         "are not known."}}},
      {"USDG",
       "1.5",
       answers("not a quantity"),
       "0x3b9aca00",
       {{"status", "warning"},
        {"title", "Not Simulated"},
        {"gasLimit", nullptr},
        {"gasPriceGwei", "1.00"},
        {"estimatedFeeEth", nullptr},
        {"estimatedFeeUsd", nullptr},
        {"message",
         "The network's estimate could not be read. Its outcome and fee are not "
         "known."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.asset) + " " + c.amount);
    ControllerHarness h;
    // An empty NodeMethod tests false, which leaves the harness's own estimate of 21,000 gas in
    // place.
    if (c.estimate) h.node["eth_estimateGas"] = c.estimate;
    if (c.raisedFees) {
      // 0x12a05f200 is 5,000,000,000 wei, the 5 gwei base fee; 0x3b9aca00 below is 1 gwei.
      h.node["eth_feeHistory"] =
          answers(json::parse(R"({"baseFeePerGas":["0x12a05f200"],"oldestBlock":"0x1"})"));
      h.node["eth_maxPriorityFeePerGas"] = answers("0x3b9aca00");
    }
    // Erasing the entry, instead of skipping the assignment, also removes the harness's default
    // price, so the controller has to do without one.
    if (c.gasPrice)
      h.node["eth_gasPrice"] = answers(c.gasPrice);
    else
      h.node.erase("eth_gasPrice");
    h.startWithWallet();
    fillForm(h, c.asset, kRecipient, c.amount);
    h.action("reviewTransfer");
    h.settle();
    EXPECT_EQ(h.model()["simulation"], c.simulation);
    // The flag must drop in the failure cases too, or the preview would go on showing a simulation
    // in progress.
    EXPECT_FALSE(h.model()["simulating"]);
  }
}

// Follows one successful transfer through its signed operation, the log search, the stored and
// shown records, the form's reset and the delayed balance refresh.
TEST(transfer_flow, confirmed_transfer_carries_the_entry_point_nonce_and_is_recorded) {
  ControllerHarness h;
  h.startWithWallet();
  fillForm(h, "USDG", kRecipient, "12.5");
  h.action("reviewTransfer");
  h.settle();
  h.action("confirmTransfer");
  h.settle();
  auto sent = h.lastServiceBody("/v1/bundler/userop");
  // 7 is the nonce the harness's node gives for the account; a hard-coded or missing nonce would
  // show up here as another value.
  EXPECT_EQ(sent["userOp"]["nonce"], "0x7");
  auto m = h.model();
  EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 12.5 USDG to 0x3333...3333");
  ASSERT_EQ(m["transactions"].size(), 1u);
  // The hash signed here, not the one the bundler answered.
  std::string cosigned =
      h.lastServiceBody(std::string("/v1/wallets/") + kWalletAddress + "/cosign")["userOpHash"];
  EXPECT_EQ(m["transactions"][0]["hash"], cosigned);
  EXPECT_EQ(m["transactions"][0]["status"], "confirmed");
  EXPECT_EQ(m["transactions"][0]["amount"], "12.5");
  // The chain is searched from the block the transfer was sent at.
  EXPECT_EQ(m["transactions"][0]["fromBlock"], "0x10");
  // Each match overwrites the last, so the loop ends with the most recent log search. If there was
  // none, lastLogs stays null and the check below fails.
  json lastLogs;
  for (const auto& r : h.nodeServer.requests())
    if (json::parse(r.body)["method"] == "eth_getLogs") lastLogs = json::parse(r.body);
  EXPECT_EQ(lastLogs["params"][0]["fromBlock"], "0x10");
  // The stored record holds more than the model shows: the full user operation stays in the store
  // for a resend and is left out of the model. shownHistory brings the stored form down to the
  // shown one, so the two can be compared.
  auto stored = state::storedHistoryText(*h.store, kWalletAddress);
  EXPECT_TRUE(json::parse(stored)[0].contains("userOp"));  // kept to send it again
  EXPECT_FALSE(m["transactions"][0].contains("userOp"));
  EXPECT_EQ(shownHistory(json::parse(stored)), m["transactions"]);
  // rfind with position 0 is a starts-with test. It reads the raw text because parsing into
  // nlohmann::json sorts the keys, which would hide the order in which they were written.
  EXPECT_EQ(stored.rfind(R"([{"id":"tx-)", 0), 0u);
  // Success closes the form and clears amount and recipient, but the chosen asset stays selected
  // for the next transfer.
  EXPECT_FALSE(m["sendOpen"]);
  EXPECT_EQ(m["sendAmount"], "");
  EXPECT_EQ(m["sendRecipient"], "");
  EXPECT_EQ(m["selectedAsset"], "USDG");
  EXPECT_FALSE(m["busy"]);

  // The balances are read again 2.5 s later.
  int reads = h.nodeCalls("eth_getBalance");
  h.runFor(milliseconds(2700));
  h.settle();
  EXPECT_EQ(h.nodeCalls("eth_getBalance"), reads + 1);
}

TEST(transfer_flow, each_route_keeps_the_record_and_the_nonce_before_anything_leaves) {
  // What the store holds at the moment each request leaves: the bundler's submission finds the
  // record of the user operation and its nonce held; so does the direct broadcast, which hands
  // the same co-signed operation to the EntryPoint from the device key.
  ControllerHarness h;
  h.startWithWallet();
  // Filled inside the request handlers. Reading the store after settle would show the final state
  // and could not prove that the writes came before the requests.
  json atBundler, atBroadcast;
  std::vector<state::PendingNonce> heldAtBundler, heldAtBroadcast;
  h.service["POST /v1/bundler/userop"] = [&](const RecordedRequest&) {
    atBundler = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
    heldAtBundler = state::readPendingNonces(*h.store, kWalletAddress);
    // The BUNDLER_ERROR marker is what sends the controller on to the direct broadcast, so one
    // transfer passes through both handlers.
    return Reply{.status = 500, .body = "BUNDLER_ERROR: no bundler"};
  };
  json estimated;
  h.node["eth_estimateGas"] = [&](const json& params) {
    // Keeps the call the controller wants to broadcast, so that its target, sender and data can be
    // checked without decoding the signed transaction. The answer 0x30d40 is 200,000 gas.
    estimated = params[0];
    return NodeAnswer{.result = "0x30d40"};
  };
  std::string raw;
  h.node["eth_sendRawTransaction"] = [&](const json& params) {
    raw = params[0].get<std::string>();
    atBroadcast = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
    heldAtBroadcast = state::readPendingNonces(*h.store, kWalletAddress);
    // A transaction's hash is the Keccak-256 of its raw bytes, so this answer agrees with the hash
    // the controller can work out for itself.
    return NodeAnswer{.result = wallet::keccak256Hex(raw)};
  };
  fillForm(h, "ETH", kRecipient, "0.1");
  // Confirming without a review first is allowed here; the transfer is still checked, signed and
  // sent.
  h.action("confirmTransfer");
  h.settle();

  const json cosign = h.lastServiceBody(std::string("/v1/wallets/") + kWalletAddress + "/cosign");
  const std::string cosigned = cosign["userOpHash"];
  ASSERT_EQ(atBundler.size(), 1u);
  EXPECT_EQ(atBundler[0]["status"], "pending");
  EXPECT_EQ(atBundler[0]["hash"], cosigned);
  EXPECT_EQ(atBundler[0]["tracks"], "userOperation");
  EXPECT_EQ(atBundler[0]["sender"], kWalletAddress);
  // An EntryPoint nonce packs a key above a 64-bit sequence. Nonce 7 therefore splits into key 0
  // and sequence 7, both stored as decimal text.
  EXPECT_EQ(atBundler[0]["nonceKey"], "0");
  EXPECT_EQ(atBundler[0]["sequence"], "7");
  // The held nonce is tied to the operation's hash, so it can be matched to the record that uses
  // it.
  ASSERT_EQ(heldAtBundler.size(), 1u);
  EXPECT_EQ(heldAtBundler[0].nonce, 7);
  EXPECT_EQ(heldAtBundler[0].userOpHash, cosigned);

  // handleOps([op], device key) to the EntryPoint, sent by the device key: the account pays.
  const std::string device = h.model()["shardAAddress"];
  // Both sides are lowered because the same address may be spelled with or without checksum
  // capitals.
  EXPECT_EQ(wallet::lowerCase(estimated["to"].get<std::string>()),
            wallet::lowerCase(wallet::kEntryPointV06));
  EXPECT_EQ(wallet::lowerCase(estimated["from"].get<std::string>()), wallet::lowerCase(device));
  const std::string data = estimated["data"];
  // The first ten characters are "0x" and the four-byte function selector.
  EXPECT_EQ(data.substr(0, 10), "0x1fad948c");  // handleOps((...)[],address)
  // ABI-encoded data carries the address without its own prefix, hence the dropped "0x". Finding
  // it in the data shows that the device key is named as beneficiary.
  EXPECT_NE(data.find(wallet::lowerCase(device).substr(2)), std::string::npos) << "beneficiary";
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(atBroadcast.size(), 1u);
  // The same id and hash as at the bundler: the fallback goes on with the existing record and does
  // not add a second one for the same transfer.
  EXPECT_EQ(atBroadcast[0]["id"], atBundler[0]["id"]);
  EXPECT_EQ(atBroadcast[0]["hash"], cosigned);
  EXPECT_EQ(atBroadcast[0]["tracks"], "userOperation");
  EXPECT_EQ(atBroadcast[0]["sequence"], "7");
  ASSERT_EQ(heldAtBroadcast.size(), 1u);
  // The nonce must still be held at the second submission, since both routes carry the same
  // operation.
  EXPECT_EQ(heldAtBroadcast[0].userOpHash, cosigned);
  EXPECT_EQ(h.model()["transactions"][0]["status"], "confirmed");
}

TEST(transfer_flow, unreadable_nonce_falls_back_to_zero_with_a_diagnostic) {
  ControllerHarness h;
  h.startWithWallet();
  // Replaced after the start, so the wallet loads normally and the failure hits the reads made for
  // the transfer.
  h.node["eth_call"] = fails("header not found");
  fillForm(h, "ETH", kRecipient, "0.1");
  ::testing::internal::CaptureStderr();
  h.action("confirmTransfer");
  h.settle();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to read the account nonce"),
            std::string::npos);
  // The unreadable nonce does not stop the transfer. It goes out with zero, and the diagnostic on
  // stderr is the sign that the value was not read.
  EXPECT_EQ(h.lastServiceBody("/v1/bundler/userop")["userOp"]["nonce"], "0x0");
  EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 0.1 ETH to 0x3333...3333");
}

TEST(transfer_flow, bundler_refusals_table) {
  // Direct means the bundler clearly did not take the operation, so it is broadcast from here.
  // Pending means nobody can tell, so the record waits for the chain. Refused means the operation
  // was rejected, so the record ends failed.
  enum Outcome { Direct, Pending, Refused };
  struct Case {
    unsigned status;
    std::string body;
    Outcome outcome;
  } cases[] = {
      {500, R"(BUNDLER_ERROR: no bundler)", Direct},
      {502, R"({"error":{"code":-32601,"message":"Method not found"}})", Direct},
      {400, R"(eth_sendUserOperation is not supported)", Direct},
      // A server error says nothing of what the bundler did: pending, found out from the chain.
      {500, R"(internal failure)", Pending},
      // The markers are case-sensitive, and a body that is not the service's refusal says
      // nothing of what the bundler did (a proxy may have replaced the answer).
      {400, R"(bundler_error)", Pending},
      {400, R"({"error":"AA21 didn't pay prefund"})", Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Declared before the harness, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the clock outlives its user.
    VirtualClock clock;  // the Send dialog's wait on the chain passes at once
    ControllerHarness h;
    h.clock = &clock;
    h.service["POST /v1/bundler/userop"] = [&c](const RecordedRequest&) {
      return Reply{.status = c.status, .body = c.body};
    };
    // The Direct cases need the chain to report the broadcast as included. In the others an
    // inclusion would turn the record confirmed and hide what the bundler's answer led to.
    if (c.outcome != Direct) includeNothing(h.node);
    h.startWithWallet();
    fillForm(h, "ETH", kRecipient, "0.25");
    ::testing::internal::CaptureStderr();
    h.action("confirmTransfer");
    h.settle();
    std::string err = ::testing::internal::GetCapturedStderr();
    auto m = h.model();
    // The check that guards against double submission: a pending or refused operation must cause
    // no broadcast at all.
    EXPECT_EQ(h.nodeCalls("eth_sendRawTransaction"), c.outcome == Direct ? 1 : 0);
    // One record for each outcome, also after a fallback, because the record is made before the
    // first submission and then updated.
    ASSERT_EQ(m["transactions"].size(), 1u);
    auto stored = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
    EXPECT_EQ(shownHistory(stored), m["transactions"]);
    if (c.outcome == Direct) {
      // The transaction's hash, kept before its broadcast.
      EXPECT_NE(m["transactions"][0]["hash"], "0x" + std::string(64, 'd'));
      EXPECT_EQ(m["transactions"][0]["status"], "confirmed");
      EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 0.25 ETH to 0x3333...3333");
    } else if (c.outcome == Pending) {
      EXPECT_EQ(m["transactions"][0]["status"], "pending");
      // 23 characters cover the kind and title only; the message that follows is left open.
      EXPECT_EQ(h.lastToast().substr(0, 23), "info|Transfer Submitted");
      EXPECT_FALSE(m["sendOpen"]);
    } else {
      EXPECT_EQ(m["transactions"][0]["status"], "failed");
      EXPECT_TRUE(m["transactions"][0].contains("reason"));
      EXPECT_EQ(h.lastToast().substr(0, 21), "error|Transfer Failed");
      EXPECT_NE(err.find("Send transaction error:"), std::string::npos);
      EXPECT_EQ(m["sendStep"], "form");  // left as it was
      EXPECT_EQ(m["sendAmount"], "0.25");
      EXPECT_TRUE(m["sendOpen"]);
    }
    EXPECT_FALSE(m["busy"]);
  }
}

TEST(transfer_flow, answer_without_hash_records_the_hash_signed_here) {
  ControllerHarness h;
  h.service["POST /v1/bundler/userop"] = [](const RecordedRequest&) {
    // A success status without any hash. The transfer must still be recorded and followed, which
    // works because its hash is computed before submission.
    return Reply{.status = 200, .body = R"({"ok":true})"};
  };
  h.startWithWallet();
  fillForm(h, "ETH", kRecipient, "0.5");
  h.action("confirmTransfer");
  h.settle();
  auto record = h.model()["transactions"][0];
  std::string cosigned =
      h.lastServiceBody(std::string("/v1/wallets/") + kWalletAddress + "/cosign")["userOpHash"];
  // The hash sent to the cosigner is the reference: record, store and cosign request must agree on
  // it.
  EXPECT_EQ(record["hash"], cosigned);
  EXPECT_NE(state::storedHistoryText(*h.store, kWalletAddress).find(cosigned), std::string::npos);
  EXPECT_EQ(h.lastToast(), "success|Transfer Complete|Sent 0.5 ETH to 0x3333...3333");
}

// The cosigner's body deliberately contains the marker that would permit a direct broadcast had
// the bundler sent it. Coming from the cosign step it must not count, since the operation has no
// second signature yet.
TEST(transfer_flow, cosigner_failure_never_goes_direct) {
  ControllerHarness h;
  h.service[std::string("POST /v1/wallets/") + kWalletAddress + "/cosign"] =
      [](const RecordedRequest&) { return Reply{.status = 401, .body = "BUNDLER_ERROR"}; };
  h.startWithWallet();
  fillForm(h, "ETH", kRecipient, "0.5");
  h.action("confirmTransfer");
  h.settle();
  // Zero calls on both routes show that the flow stopped at the cosigner.
  EXPECT_EQ(h.nodeCalls("eth_sendRawTransaction"), 0);
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 0);
  EXPECT_EQ(h.lastToast(),
            "error|Transfer Failed|The wallet service did not accept this device's credentials.");
}

TEST(transfer_flow, preview_shows_the_whole_recipient_and_the_amount_that_moves) {
  struct Case {
    // USDG has six decimals and ETH eighteen, and halves round up: 1.2345675 USDG becomes
    // 1.234568, while the nineteenth decimal of 0.1000000000000000004 ETH rounds away to 0.1.
    // Where rounding changed the value, typedShown keeps the figure that was entered.
    const char *asset, *typed, *recipient, *amount, *checksummed, *typedShown;
  } cases[] = {
      // Trailing zeros say nothing of the amount: it reads in its shortest form.
      {"USDG", "12.50", "0x5fc5360d0400a0fd4f2af552add042d716f1d168", "12.5",
       "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168", "12.5"},
      {"USDG", "0.0000005", kRecipient, "0.000001", kRecipient, "0.0000005"},
      {"USDG", "1.2345675", kRecipient, "1.234568", kRecipient, "1.2345675"},
      {"ETH", "0.1000000000000000004", kRecipient, "0.1", kRecipient, "0.1000000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ControllerHarness h;
    h.startWithWallet();
    fillForm(h, c.asset, c.recipient, c.typed);
    h.action("reviewTransfer");
    h.settle();
    EXPECT_EQ(
        h.model()["transferPreview"],
        json({{"recipient", c.checksummed}, {"amount", c.amount}, {"typedAmount", c.typedShown}}));
    h.action("confirmTransfer");
    h.settle();
    // The record must name the amount the preview promised, and the preview is cleared once the
    // transfer is done.
    EXPECT_EQ(h.model()["transactions"][0]["amount"], c.amount);
    EXPECT_EQ(h.model()["transferPreview"], nullptr);
  }
}

// The lack of ETH can be found in two places: from the device key's balance before the broadcast,
// or from the node's refusal of it. Both must lead to the same opening sentence.
TEST(transfer_flow, direct_fallback_from_an_unfunded_device_key_says_so) {
  const std::string unfunded =
      "The bundler is unavailable, and this computer's device key holds no ETH to send the "
      "transfer directly.";
  struct Case {
    const char* name;
    bool emptyDeviceKey;  // else the node refuses the broadcast for its balance
    // 0 shows that the balance check stopped the transfer before any broadcast; 1 shows that the
    // refusal came from the node and was not retried.
    int broadcasts;
  } cases[] = {{"empty device key", true, 0}, {"refused broadcast", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.service["POST /v1/bundler/userop"] = [](const RecordedRequest&) {
      return Reply{.status = 500, .body = "BUNDLER_ERROR: no bundler"};
    };
    h.node["eth_sendRawTransaction"] = fails("insufficient funds for gas * price + value");
    includeNothing(h.node);
    h.startWithWallet();
    // This answers zero for every address, the wallet account included. Sending USDG keeps that
    // from mattering to the amount check, because token balances are read through eth_call.
    if (c.emptyDeviceKey) h.node["eth_getBalance"] = answers("0x0");
    fillForm(h, "USDG", kRecipient, "1");
    h.action("confirmTransfer");
    h.settle();
    const std::string device = h.model()["shardAAddress"];
    std::string expected = unfunded;
    if (c.emptyDeviceKey)
      expected +=
          " The device key " + device + " holds 0 wei; sending the transaction needs up to ";
    const std::string toast = h.lastToast(), prefix = "error|Transfer Failed|Not sent: ";
    // A prefix comparison, because the text goes on with the amount of ETH needed, which this test
    // does not fix.
    EXPECT_EQ(toast.substr(0, prefix.size() + expected.size()), prefix + expected);
    if (c.emptyDeviceKey) {
      EXPECT_NE(toast.find("Send ETH to " + device + " and try again."), std::string::npos);
    }
    EXPECT_EQ(h.nodeCalls("eth_sendRawTransaction"), c.broadcasts);
    // The record kept before the submission ends failed, with the same sentence.
    auto transactions = h.model()["transactions"];
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0]["status"], "failed");
    // Record and toast must tell the same story, so the stored reason is the toast's message
    // without its kind, title and "Not sent: ".
    EXPECT_EQ(prefix + transactions[0]["reason"].get<std::string>(), toast);
  }
}

TEST(transfer_flow, a_key_replaced_by_a_recovery_elsewhere_is_explained) {
  const std::string replaced =
      "This computer's key is no longer an owner of this wallet: it was recovered on another "
      "device. Recover it here with Shard C to send from this computer.";
  // The bundler reports the same signature error in both rounds. Whether this computer's key still
  // owns the wallet decides which explanation the user gets.
  for (bool owner : {true, false}) {
    SCOPED_TRACE(owner);
    ControllerHarness h;
    h.service["POST /v1/bundler/userop"] = [](const RecordedRequest&) {
      return Reply{.status = 400, .body = R"({"error":"AA24 signature error"})"};
    };
    includeNothing(h.node);
    h.startWithWallet();
    EXPECT_FALSE(h.model()["shardAReplaced"]);
    // Set after the start, so the ownership seen then was still good and the flag checked above is
    // false. The loss must be discovered from the refused transfer.
    h.shardAOwner = owner;  // the recovery happens after this start
    fillForm(h, "USDG", kRecipient, "1");
    h.action("confirmTransfer");
    h.settle();
    EXPECT_EQ(h.lastToast(),
              "error|Transfer Failed|Not sent: " +
                  (owner ? std::string("The signature was refused: a key that signed is not an "
                                       "owner of this wallet.")
                         : replaced));
    EXPECT_EQ(h.model()["shardAReplaced"], !owner);
    // The rest applies to a replaced key; an owner's form is not blocked by one refused signature.
    if (owner) continue;
    // From then on the form explains it before anything is signed.
    int bundles = h.serviceCalls("POST", "/v1/bundler/userop");
    h.action("reviewTransfer");
    h.action("confirmTransfer");
    h.settle();
    EXPECT_EQ(h.lastToast(), "error|Device Key Replaced|" + replaced);
    EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), bundles);
  }
}

}  // namespace
}  // namespace varkesto::testing

namespace varkesto::testing {
namespace {

TEST(transfer_flow, max_on_eth_leaves_what_the_operation_may_be_charged_for_gas) {
  // 1.5 ETH; the operation's gas limits (about 300,600) at 1 gwei: 0.000301 ETH, less the
  // account's deposit at the EntryPoint.
  struct Case {
    std::uint64_t depositWei;
    bool raisedFees;
    // Reserve = gas bound less deposit, rounded up to six decimals and not below zero: 0.0003006 -
    // 0.0001 = 0.0002006 ETH, shown as 0.000201, so Max is 1.5 - 0.000201 = 1.499799. A deposit of
    // 0.001 ETH exceeds the bound, so the reserve is zero and Max is the whole balance.
    const char *reserve, *max;
  } cases[] = {
      {0, false, "0.000301", "1.499699"},
      {100000000000000, false, "0.000201", "1.499799"},   // 0.0001 ETH deposited
      {1000000000000000, false, "0.000000", "1.500000"},  // the deposit covers it all
      {0, true, "0.002240", "1.497760"},  // 5 gwei base fee, 1 gwei tip: 6.25 + 1.2 gwei
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reserve);
    ControllerHarness h;
    const std::uint64_t deposit = c.depositWei;
    // One handler serves three kinds of contract read, told apart by target address and function
    // selector.
    h.node["eth_call"] = [deposit](const nlohmann::json& params) {
      const std::string to = params[0]["to"];
      const bool entryPoint = to == std::string(wallet::kEntryPointV06);
      const bool nonce = params[0]["data"].get<std::string>().rfind("0x35567e1a", 0) == 0;
      // The nonce selector is tested first because that read also goes to the EntryPoint and would
      // otherwise receive the deposit. The remaining value, 250000000, is 250 USDG at six
      // decimals.
      const wallet::Uint256 value = nonce ? 7 : entryPoint ? deposit : 250000000;
      return NodeAnswer{.result = wallet::bytesToHex(wallet::toWord(value))};
    };
    if (c.raisedFees) {
      // The same 5 gwei base fee and 1 gwei tip as in the simulation table, which is why the
      // reserve equals the maximum fee shown there, 0.002240.
      h.node["eth_feeHistory"] = answers(
          nlohmann::json::parse(R"({"baseFeePerGas":["0x12a05f200"],"oldestBlock":"0x1"})"));
      h.node["eth_maxPriorityFeePerGas"] = answers("0x3b9aca00");
    }
    h.startWithWallet();
    h.action("openSend");
    h.settle();
    EXPECT_EQ(h.model()["sendGasReserveEth"], c.reserve);
    EXPECT_EQ(h.model()["sendMaxEth"], c.max);
  }
  // Unreadable: nothing is claimed, and Max types the balance as before.
  ControllerHarness h;
  // Fails from before the start, so no earlier balance exists to fall back on. Both figures must
  // then be null instead of a zero that would read as a real amount.
  h.node["eth_getBalance"] = fails("down");
  h.startWithWallet();
  h.action("openSend");
  h.settle();
  EXPECT_TRUE(h.model()["sendGasReserveEth"].is_null());
  EXPECT_TRUE(h.model()["sendMaxEth"].is_null());
}

}  // namespace
}  // namespace varkesto::testing
