/*
 * Checks how a transfer sent as a user operation is signed again or cancelled under its old nonce.
 * The first tests call the helpers directly: raised fees, the cancel's call data, which records
 * settle together, who holds a nonce, and the stored form of links and fees. The later ones drive
 * a whole controller: they store an old history, start the wallet, send a retry or cancel action,
 * let the harness settle, and then read the question asked, the submitted operation and the
 * resulting history. The old records go into the store before the start, so the wallet comes up
 * already holding them.
 */
#include "state/replacement_flow.hpp"

#include <gtest/gtest.h>

#include "state/deposit_withdrawal.hpp"
#include "state/history_list.hpp"
#include "state/pending_nonces.hpp"
#include "state/policy.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/old_history.hpp"
#include "tests/state/virtual_clock.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"
#include "wallet/units.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using wallet::Uint256;

// Half a second more than the tracking interval, so advancing the clock by this much is sure to
// pass one look at the chain.
const milliseconds kOneLook = state::policy::kTrackEvery + milliseconds(500);
const std::string kOldHash = "0x" + std::string(64, 'a');

// Each row gives the old fees, whether the old operation may still be pending, and the network's
// fees. Only a possibly pending one has to be outbid.
TEST(replacement_flow, fees_table) {
  // An eighth above the old fees is 4000 + 500 = 4500 and 2000 + 250 = 2250. Both fees of low lie
  // under these, so the raised ones win; both of high lie over them, so the network's win.
  const wallet::UserOpFees old{4000, 2000}, low{1000, 1000}, high{9000, 3000};
  struct Case {
    const char* name;
    // Empty for a record that kept no fees. The network's own fees are then raised by an eighth
    // instead, 1000 to 1125, as there is nothing else to measure from.
    std::optional<wallet::UserOpFees> previous;
    bool mayBePending;
    // The first is what the network asks now, the second what the replacement is expected to
    // offer.
    wallet::UserOpFees network, fees;
  } cases[] = {
      {"pending: an eighth above the old ones", old, true, low, {4500, 2250}},
      {"pending: the network's when higher", old, true, high, {9000, 3000}},
      {"pending: each fee on its own", old, true, {1000, 2900}, {4500, 2900}},
      {"pending: rounded up, never below 10 %", wallet::UserOpFees{9, 1}, true, {0, 0}, {11, 2}},
      {"pending, no fees kept: the network's raised", std::nullopt, true, low, {1125, 1125}},
      {"not pending: the network's as they are", old, false, low, low},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fees = state::replacementFees(c.previous, c.mayBePending, c.network);
    EXPECT_EQ(fees.maxFeePerGas, c.fees.maxFeePerGas);
    EXPECT_EQ(fees.maxPriorityFeePerGas, c.fees.maxPriorityFeePerGas);
    // With no old fees, or with an old operation that is no longer pending, there is no bid to
    // beat and the 10 % bound has no meaning.
    if (c.mayBePending && c.previous) {
      // What a bundler asks of a replacement: both fees at least 10 % up.
      EXPECT_GE(fees.maxFeePerGas * 10, c.previous->maxFeePerGas * 11);
      // Multiplying both sides keeps the test in whole numbers. The row with an old tip of 1 shows
      // why rounding goes up: 1.125 becomes 2 and 20 >= 11 holds, while rounding down would leave
      // 1 and 10 >= 11 would fail.
      EXPECT_GE(fees.maxPriorityFeePerGas * 10, c.previous->maxPriorityFeePerGas * 11);
    }
  }
}

TEST(replacement_flow, the_cancel_moves_nothing) {
  // execute(account, 0, ""): the account calls itself with no value and no data.
  const std::string account = kWalletAddress;
  // After the selector come 32-byte words of 64 digits: the account padded with 24 zeros, the
  // value 0, the offset of the data, and its length 0. The offset is 0x60 because three head
  // words, 3 x 32 = 96 bytes, stand before the data.
  EXPECT_EQ(state::cancelCallData(account), "0xb61d27f6" + std::string(24, '0') +
                                                account.substr(2) + std::string(64, '0') +
                                                std::string(62, '0') + "60" + std::string(64, '0'));
}

// Builds a record tracked as a user operation. The sender defaults to the harness's wallet, so
// records with equal sequences compete for one nonce unless a test says otherwise.
state::TransactionRecord tracked(std::string id, std::string status, std::uint64_t sequence,
                                 std::string sender = kWalletAddress) {
  state::TransactionRecord r;
  // This has to run before id is moved from. Padding to 64 characters gives different ids
  // different hashes; an id longer than 64 would make the subtraction wrap.
  r.hash = "0x" + std::string(64 - id.size(), 'a') + id;  // an operation of its own
  r.id = std::move(id);
  r.status = std::move(status);
  // The nonce key is 0 throughout, so the sequence alone tells whether two operations of one
  // sender share a nonce.
  r.tracks = state::TrackedOperation{std::move(sender), 0, sequence};
  return r;
}

// Once one operation is included, no other operation with the same sender and nonce can execute.
// The table lists which records that settles and under which status.
TEST(replacement_flow, siblings_table) {
  auto original = tracked("o", "pending", 7);
  auto retry = tracked("r", "pending", 7);
  retry.replaces = "o";
  // The prefix is a capital 0X, yet the table expects this record to settle along with the others,
  // so senders have to be matched without regard to case.
  auto cancel = tracked("c", "pending", 7, "0X1111111111111111111111111111111111111111");
  cancel.cancels = "o";
  // A failed record is still settled by a sibling's inclusion, so it ends up as replaced or
  // cancelled instead of staying failed.
  auto failedOne = tracked("f", "failed", 7);
  auto otherNonce = tracked("n", "pending", 8);
  // Shares nonce 7 but is already confirmed, so it appears in no expected list: a final status is
  // not overwritten.
  auto settled = tracked("s", "confirmed", 7);
  state::TransactionRecord direct = tracked("d", "pending", 7);
  // The number 7 is the same, but this counts the account's direct transactions and not its user
  // operations, so neither kind settles the other.
  direct.tracks = state::TrackedTransaction{kWalletAddress, 7};
  // The original's other asset: one operation moving both (the emergency transfer).
  auto otherAsset = tracked("u", "pending", 7);
  // Sharing the hash makes this the same operation as the original. When "o" is included, "u" was
  // carried out with it and must not be marked replaced; when "r" or "c" is included, it falls
  // together with "o".
  otherAsset.hash = original.hash;
  // The results are compared as a sequence, so the expected pairs below follow the order of this
  // list.
  const state::RecordList list{original,   retry,   cancel, failedOne,
                               otherNonce, settled, direct, otherAsset};
  struct Case {
    const char* included;
    // The id and new status of each record settled. The included record decides the status: one
    // that cancels gives "cancelled", any other gives "replaced".
    std::vector<std::pair<std::string, std::string>> settles;
  } cases[] = {
      {"r", {{"o", "replaced"}, {"c", "replaced"}, {"f", "replaced"}, {"u", "replaced"}}},
      {"o", {{"r", "replaced"}, {"c", "replaced"}, {"f", "replaced"}}},
      {"c", {{"o", "cancelled"}, {"r", "cancelled"}, {"f", "cancelled"}, {"u", "cancelled"}}},
      {"n", {}},
      {"d", {}},  // a direct transaction has another nonce altogether
      {"absent", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.included);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : state::siblingSettlements(list, c.included))
      got.emplace_back(s.id, std::string(s.status));
    EXPECT_EQ(got, c.settles);
  }
}

// Records joined by replaces or cancels links count as one family, whose members may take the
// nonce over from each other.
TEST(replacement_flow, only_an_unrelated_pending_transfer_holds_the_nonce_against_a_retry) {
  auto original = tracked("o", "failed", 7);
  auto retry = tracked("r", "pending", 7);
  retry.replaces = "o";
  auto again = tracked("a", "pending", 7);
  again.replaces = "r";  // a retry of the retry
  auto cancel = tracked("c", "pending", 7);
  cancel.cancels = "a";
  // The last two are there to be ignored: "n" has another nonce, and "s" has the nonce but is no
  // longer pending.
  state::RecordList family{
      original, retry, again, cancel, tracked("n", "pending", 8), tracked("s", "confirmed", 7)};
  // The links run c to a to r to o. Asking from both ends and from the middle shows that they are
  // followed in both directions and over more than one step.
  for (const char* id : {"o", "r", "a", "c"})
    EXPECT_EQ(state::otherNonceHolder(family, id), nullptr);
  auto withOther = family;
  withOther.push_back(tracked("u", "pending", 7));
  const auto* holder = state::otherNonceHolder(withOther, "o");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->id, "u");
  // Seen from "u", the family are the strangers. "o" comes first in the list but has failed, so
  // the first pending one, "r", is the holder.
  EXPECT_EQ(state::otherNonceHolder(withOther, "u")->id, "r");
  // Links that loop end all the same.
  auto loop = tracked("l", "pending", 7);
  // "l" and "m" name each other as replaced. A walk that did not remember where it had been would
  // never end here; as the two are related, neither holds the nonce against the other.
  loop.replaces = "m";
  auto loop2 = tracked("m", "pending", 7);
  loop2.replaces = "l";
  state::RecordList looping{loop, loop2};
  EXPECT_EQ(state::otherNonceHolder(looping, "l"), nullptr);
}

TEST(replacement_flow, the_link_and_the_fees_are_stored_and_read_back) {
  const json older = {{"id", "tx-1"},      {"type", "send"}, {"counterparty", kRecipient},
                      {"amount", "1"},     {"asset", "ETH"}, {"timestamp", 1},
                      {"status", "failed"}};
  json linked = older;
  // Fees are stored as decimal strings, not as JSON numbers.
  linked.update({{"replaces", "tx-0"}, {"maxFeePerGas", "4500"}, {"maxPriorityFeePerGas", "2250"}});
  auto records = state::parseHistory(json::array({older, linked}).dump());
  ASSERT_EQ(records.size(), 2u);
  // An older record: nothing linked, no fees, and written as it was.
  EXPECT_FALSE(records[0].replaces || records[0].cancels || state::signedFees(records[0]));
  // Comparing the whole object also catches extra keys: a record without a link or fees must not
  // gain empty or null ones when written.
  EXPECT_EQ(json::parse(state::recordJson(records[0]).dump()), older);
  EXPECT_EQ(records[1].replaces, "tx-0");
  EXPECT_FALSE(records[1].cancels);
  ASSERT_TRUE(state::signedFees(records[1]));
  EXPECT_EQ(state::signedFees(records[1])->maxPriorityFeePerGas, Uint256(2250));
  EXPECT_EQ(records[1].extra, "");
  EXPECT_EQ(state::parseHistory(state::historyText(records)), records);
}

// The chain includes only the operation with `hash` (once it is set).
NodeMethod includesOnly(const std::string* hash) {
  // Keeps the pointer, not the text, so a hash assigned after the wallet has started is seen by
  // the next query. The string has to outlive the calls to this method.
  return [hash, all = includesEveryOperation(true)](const json& params) {
    const json& topics = params[0]["topics"];
    // The size is tested first because a query with a single topic has no second one to read. An
    // empty hash stands for nothing included yet, which gives the empty list below.
    if (topics.size() > 1 && !hash->empty() && topics[1] == *hash) return all(params);
    return NodeAnswer{.result = json::array()};
  };
}

TEST(replacement_flow, retry_and_cancel_table) {
  // The old operation took nonce 7 of key 0 (the fake chain's next nonce: not used yet) at 4 and
  // 2 gwei; the network's fees now are the fixed defaults.
  const auto defaults = wallet::defaultUserOpFees();
  // An eighth above the old 4 and 2 gwei: 4.5 and 2.25 gwei. The rows marked raised expect exactly
  // these, so the defaults must not exceed them.
  const std::string bumpedMax = wallet::toQuantity(4500000000ULL),
                    bumpedTip = wallet::toQuantity(2250000000ULL);
  // One minute past the time after which a pending operation counts as not seen. The rows using it
  // show that long silence does not lift the need to outbid the old operation.
  const std::int64_t longAgo = state::policy::kNotSeenAfter.count() + 60000;
  struct Case {
    const char* name;
    const char* status;
    std::int64_t age;  ///< ms before the start
    bool cancel;
    bool signs;
    // Whether the fees must be an eighth above the old ones. The failed retry expects the plain
    // network fees even though its record kept the old ones.
    bool raised;
    const char* settledAs;  ///< the old record once the replacement is included
    const char* refusal;    ///< the toast when nothing is signed
  } cases[] = {
      {"failed, retry", "failed", 0, false, true, false, "replaced", ""},
      {"pending, retry", "pending", 0, false, true, true, "replaced", ""},
      {"pending long, retry", "pending", longAgo, false, true, true, "replaced", ""},
      {"failed, cancel", "failed", 0, true, false, false, "failed",
       "error|Not Replaceable|Only a pending transfer can be cancelled."},
      {"pending, cancel", "pending", 0, true, true, true, "cancelled", ""},
      {"pending long, cancel", "pending", longAgo, true, true, true, "cancelled", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    std::string included;
    h.node["eth_getLogs"] = includesOnly(&included);
    // Receipts are answered with null throughout, so what the chain included can be learnt only
    // from the logs.
    h.node["eth_getTransactionReceipt"] = answers(nullptr);
    h.storeSavedWallet();
    json old = {{"id", "tx-1-00000000"},
                {"hash", kOldHash},
                {"type", "send"},
                {"counterparty", kRecipient},
                {"amount", "7"},
                {"asset", "USDG"},
                {"timestamp", clock.now() - c.age},
                {"status", c.status},
                {"fromBlock", "0x5"},
                {"tracks", "userOperation"},
                {"sender", kWalletAddress},
                {"nonceKey", "0"},
                {"sequence", "7"},
                {"maxFeePerGas", "4000000000"},
                {"maxPriorityFeePerGas", "2000000000"}};
    storeOldHistory(*h.store, kWalletAddress, json::array({old}).dump());
    h.startWithWallet();
    h.action(c.cancel ? "cancelTransfer" : "retryTransfer", {{"id", "tx-1-00000000"}});
    h.settle();
    auto m = h.model();
    // A refusal has to come before the user is asked: no question, no submission and no second
    // record.
    if (!c.signs) {
      EXPECT_EQ(h.lastToast(), c.refusal);
      EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 0);
      EXPECT_TRUE(h.host.questions.empty());
      EXPECT_EQ(m["transactions"].size(), 1u);
      continue;
    }
    // The confirmation named what is replaced, its nonce and the fee ceiling.
    ASSERT_EQ(h.host.questions.size(), 1u);
    const std::string& question = h.host.questions[0];
    EXPECT_NE(question.find("7 USDG to 0x3333333333333333333333333333333333333333"),
              std::string::npos);
    // Both wordings name the nonce, since sharing it is what stops the old and the new operation
    // from both executing.
    EXPECT_NE(question.find(c.cancel ? "its nonce (7)" : "same nonce (7)"), std::string::npos);
    EXPECT_NE(question.find(c.raised ? "up to 4.5 gwei per gas" : "gwei per gas"),
              std::string::npos);

    json op = h.lastServiceBody("/v1/bundler/userop")["userOp"];
    EXPECT_EQ(op["nonce"], "0x7");
    EXPECT_EQ(op["maxFeePerGas"], c.raised ? bumpedMax : wallet::toQuantity(defaults.maxFeePerGas));
    EXPECT_EQ(op["maxPriorityFeePerGas"],
              c.raised ? bumpedTip : wallet::toQuantity(defaults.maxPriorityFeePerGas));
    // USDG amounts have six decimals here, so 7 becomes 7000000. The cancel carries no amount at
    // all.
    EXPECT_EQ(op["callData"],
              c.cancel ? state::cancelCallData(kWalletAddress)
                       : wallet::encodeTransferCallData("USDG", kRecipient, Uint256(7000000)));
    ASSERT_EQ(m["transactions"].size(), 2u);
    // The newest record comes first, so the replacement is at 0 and the old transfer at 1.
    json fresh = m["transactions"][0];
    EXPECT_EQ(fresh[c.cancel ? "cancels" : "replaces"], "tx-1-00000000");
    // Exactly one of the two links may be set, as it decides whether the old transfer later
    // settles as replaced or as cancelled.
    EXPECT_FALSE(fresh.contains(c.cancel ? "replaces" : "cancels"));
    EXPECT_EQ(fresh["status"], "pending");
    EXPECT_EQ(fresh["nonceKey"], "0");
    EXPECT_EQ(fresh["sequence"], "7");
    EXPECT_EQ(fresh["fromBlock"], "0x5");
    EXPECT_EQ(fresh["amount"], c.cancel ? "0" : "7");
    EXPECT_EQ(fresh["maxFeePerGas"],
              (c.raised ? Uint256(4500000000ULL) : defaults.maxFeePerGas).str());
    // The nonce stays held, now by the replacement.
    auto held = state::readPendingNonces(*h.store, kWalletAddress);
    // One entry and not two: the replacement takes over the hold on nonce 7 under its own hash.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].nonce, Uint256(7));
    EXPECT_EQ(held[0].userOpHash, fresh["hash"]);
    EXPECT_FALSE(m["busy"]);

    // The chain includes the replacement: the old one can never execute.
    included = fresh["hash"].get<std::string>();
    // The hash has to be set before the clock moves, so that the look this triggers already finds
    // the replacement in the logs.
    clock.advance(kOneLook);
    h.settle();
    m = h.model();
    EXPECT_EQ(m["transactions"][0]["status"], "confirmed");
    EXPECT_EQ(m["transactions"][1]["status"], c.settledAs);
    EXPECT_EQ(h.lastToast(), c.cancel
                                 ? "success|Transfer Cancelled|Cancelled: 7 USDG to 0x3333...3333 "
                                   "was not sent."
                                 : "success|Transfer Complete|Sent 7 USDG to 0x3333...3333");
    // Stored as shown, and read the same after a restart.
    auto stored = json::parse(state::storedHistoryText(*h.store, kWalletAddress));
    EXPECT_EQ(shownHistory(stored), m["transactions"]);
  }
}

TEST(replacement_flow, what_is_refused_signs_nothing) {
  struct Case {
    const char* name;
    // Laid over a failed send with nonce 7 that could otherwise be tried again, so each row
    // differs from an allowed retry only in what it names.
    json record;
    bool answerOk;
    // Empty when no toast may appear: declining the question is the user's own choice and is not
    // reported as an error.
    const char* toast;
  } cases[] = {
      {"a receive",
       {{"type", "receive"}},
       true,
       "error|Not Replaceable|Only a transfer this wallet sent as a user operation can be tried "
       "again or cancelled."},
      {"a direct transaction",
       {{"tracks", "transaction"}, {"nonce", "3"}},
       true,
       "error|Not Replaceable|Only a transfer this wallet sent as a user operation can be tried "
       "again or cancelled."},
      {"a confirmed transfer",
       {{"status", "confirmed"}},
       true,
       "error|Not Replaceable|Only a failed or pending transfer can be tried again."},
      {"a nonce the chain has used",
       {{"sequence", "6"}},
       true,
       "error|Already Settled|The chain has already used this transfer's nonce, so nothing can "
       "replace it. Its status follows the chain."},
      {"the user says no", json::object(), false, ""},
      {"a nonce another transfer holds now",
       {{"id", "tx-2-00000000"}},
       true,
       "error|Not Replaceable|Another transfer now holds this transfer's nonce. Send this one "
       "again as a new transfer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    includeNothing(h.node);
    h.host.answerOk = c.answerOk;
    h.storeSavedWallet();
    json old = {{"id", "tx-1-00000000"},      {"hash", kOldHash},   {"type", "send"},
                {"counterparty", kRecipient}, {"amount", "7"},      {"asset", "USDG"},
                {"timestamp", clock.now()},   {"status", "failed"}, {"tracks", "userOperation"},
                {"sender", kWalletAddress},   {"nonceKey", "0"},    {"sequence", "7"}};
    old.update(c.record);
    json list = json::array({old});
    // The changed id doubles as the mark of the one row that needs a second record.
    if (old["id"] == "tx-2-00000000") {
      // A later transfer took the nonce the failed one gave back.
      json later = old;
      // Copies sequence 7 and sets no link, so this pending transfer is unrelated to the failed
      // one and holds its nonce.
      later.update(
          {{"id", "tx-3-00000000"}, {"status", "pending"}, {"hash", "0x" + std::string(64, 'b')}});
      list.push_back(later);
    }
    storeOldHistory(*h.store, kWalletAddress, list.dump());
    h.startWithWallet();
    h.action("retryTransfer", {{"id", old["id"]}});
    h.settle();
    EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 0);
    // Checked apart from the submission, because a request for the co-signature would already mean
    // that the operation was being signed.
    EXPECT_EQ(h.serviceCalls("POST", std::string("/v1/wallets/") + kWalletAddress + "/cosign"), 0);
    EXPECT_EQ(h.model()["transactions"].size(), list.size());
    EXPECT_EQ(h.lastToast(), c.toast);
    EXPECT_FALSE(h.model()["busy"]);
  }
}

TEST(replacement_flow, a_refused_replacement_gives_the_nonce_back_to_the_one_it_replaced) {
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  includeNothing(h.node);
  // The bundler turns the replacement down, so the old operation is the only one that may still be
  // waiting.
  h.service["POST /v1/bundler/userop"] = [](const RecordedRequest&) {
    return Reply{.status = 400, .body = R"({"error":"replacement underpriced"})"};
  };
  h.storeSavedWallet();
  json old = {{"id", "tx-1-00000000"},      {"hash", kOldHash},    {"type", "send"},
              {"counterparty", kRecipient}, {"amount", "7"},       {"asset", "USDG"},
              {"timestamp", clock.now()},   {"status", "pending"}, {"tracks", "userOperation"},
              {"sender", kWalletAddress},   {"nonceKey", "0"},     {"sequence", "7"}};
  storeOldHistory(*h.store, kWalletAddress, json::array({old}).dump());
  // Held under the old hash before the start. The retry moves the hold to the new operation, and
  // its refusal must move it back.
  state::rememberPendingNonce(*h.store, kWalletAddress, {7, kOldHash, clock.now()});
  h.startWithWallet();
  h.action("retryTransfer", {{"id", "tx-1-00000000"}});
  h.settle();
  auto m = h.model();
  ASSERT_EQ(m["transactions"].size(), 2u);
  EXPECT_EQ(m["transactions"][0]["status"], "failed");
  EXPECT_EQ(m["transactions"][1]["status"], "pending");  // still watched: it may yet execute
  auto held = state::readPendingNonces(*h.store, kWalletAddress);
  // The old operation can still execute with nonce 7. Without this entry, the next transfer could
  // be given the same nonce and compete with it.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].userOpHash, kOldHash);
}

// "Try again" on a withdrawal of the gas deposit withdraws what the deposit holds now; it never
// sends the old amount to the account itself.
TEST(replacement_flow, trying_a_withdrawal_again_withdraws_the_deposit_afresh) {
  struct Case {
    const char* name;
    // With 7 the nonce is still open and the retry reuses it. With 6 the chain has moved on, so a
    // separate withdrawal is made instead of the refusal an ordinary transfer gets.
    const char* sequence;  ///< the old one's; the fake chain's next nonce is 7
    const char* question;  ///< in the confirmation
    bool replaces;         ///< signed with the old nonce, linked to the old record
  } cases[] = {
      {"its nonce still open", "7",
       "Try again: the failed withdrawal of 0.05 ETH from the gas deposit is signed again with "
       "the same nonce (7), now for ",
       true},
      {"its nonce used", "6", "Withdraw ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ControllerHarness h;
    h.clock = &clock;
    includeNothing(h.node);
    h.entryPointDeposit = 100'000'000'000'000'000ULL;  // 0.1 ETH
    h.storeSavedWallet();
    // The counterparty is the account itself. Only withdrawsDeposit tells this apart from a plain
    // send of 0.05 ETH to oneself.
    json old = {{"id", "tx-1-00000000"},          {"hash", kOldHash},   {"type", "send"},
                {"counterparty", kWalletAddress}, {"amount", "0.05"},   {"asset", "ETH"},
                {"timestamp", clock.now()},       {"status", "failed"}, {"tracks", "userOperation"},
                {"sender", kWalletAddress},       {"nonceKey", "0"},    {"sequence", c.sequence},
                {"withdrawsDeposit", true}};
    storeOldHistory(*h.store, kWalletAddress, json::array({old}).dump());
    h.startWithWallet();
    h.action("retryTransfer", {{"id", "tx-1-00000000"}});
    h.settle();
    ASSERT_EQ(h.host.questions.size(), 1u) << h.lastToast();
    // Only the start is compared, as the amount that follows depends on the fees of the new
    // operation.
    EXPECT_EQ(h.host.questions[0].rfind(c.question, 0), 0u) << h.host.questions[0];
    auto m = h.model();
    ASSERT_EQ(m["transactions"].size(), 2u) << h.lastToast();
    json fresh = m["transactions"][0];
    EXPECT_EQ(fresh["withdrawsDeposit"], true);
    EXPECT_EQ(fresh["counterparty"], kWalletAddress);
    EXPECT_EQ(fresh.contains("replaces"), c.replaces);
    // The amount is the deposit less the new operation's own prefund, and the call withdraws it.
    const Uint256 amount =
        wallet::toUint256(wallet::parseUnits(fresh["amount"].get<std::string>(), 18));
    // More than 0.05 ETH shows that the old amount was not reused; less than the full 0.1 ETH
    // shows that something was held back for the prefund.
    EXPECT_GT(amount, Uint256(50'000'000'000'000'000ULL));
    EXPECT_LT(amount, Uint256(h.entryPointDeposit));
    json op = h.lastServiceBody("/v1/bundler/userop")["userOp"];
    // The same value for two reasons: in the first row it is the old record's nonce, in the second
    // the chain's next one.
    EXPECT_EQ(op["nonce"], "0x7");
    // The amount was read back from the history's decimal text, so this also proves that the text
    // shows the signed amount to the last wei.
    EXPECT_EQ(op["callData"], state::withdrawDepositCallData(std::string(wallet::kEntryPointV06),
                                                             kWalletAddress, amount));
  }
}

}  // namespace
}  // namespace varkesto::testing
