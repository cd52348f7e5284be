// A recovered wallet's sends read back from the EntryPoint's events and the handleOps inputs of
// their transactions, against the harness's in-process node.
#include "state/history_rebuild.hpp"

#include <gtest/gtest.h>

#include <set>

#include "chain/chain_reader.hpp"
#include "state/creation_block.hpp"
#include "state/history_list.hpp"
#include "tests/state/controller_harness.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/exit_call_data.hpp"
#include "wallet/keccak.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

using chain::Json;
using testing::kRecipient;
using testing::kWalletAddress;

// Serves wherever an address other than the wallet's is needed: as another sender, as the
// beneficiary of handleOps and as the argument of a key rotation.
const std::string kForeign = "0x4444444444444444444444444444444444444444";

// An address as a log topic holds it: 24 zeros and 40 digits make the 64 digits of a 32-byte word.
// Lower case matters because the topics are compared as text.
std::string word(std::string_view address) {
  return "0x" + std::string(24, '0') + wallet::lowerCase(address.substr(2));
}

// The 64 digits without "0x", so that several words can be joined into one data field.
std::string hexWord(const wallet::Uint256& value) {
  return wallet::bytesToHex(wallet::toWord(value)).substr(2);
}

// The first topic of an event is the Keccak-256 hash of its signature, types only and without
// spaces. One changed character gives another topic.
std::string eventTopic() {
  std::string_view s = "UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)";
  return wallet::bytesToHex(
      wallet::keccak256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
}

std::string hash(char c) {
  return "0x" + std::string(64, c);
}

// A UserOperationEvent of `sender` with `nonce`, in block `block` of transaction `tx`.
Json eventLog(char opHash, std::string_view sender, unsigned nonce, bool success, char tx,
              unsigned block) {
  // The operation hash, sender and paymaster are indexed and so go into the topics after the
  // event's own. The data holds the rest in order: nonce, success, the gas cost of 1000 and the
  // gas used of 50. The zero paymaster means that the account paid for itself.
  return {{"address", wallet::lowerCase(wallet::kEntryPointV06)},
          {"topics", {eventTopic(), hash(opHash), word(sender), word(wallet::kZeroAddress)}},
          {"data", "0x" + hexWord(nonce) + hexWord(success ? 1 : 0) + hexWord(1000) + hexWord(50)},
          {"blockNumber", wallet::toQuantity(block)},
          {"transactionHash", hash(tx)},
          {"logIndex", "0x0"},
          {"removed", false}};
}

// handleOps of one operation of the wallet with `nonce` and `callData`.
std::string handleOps(unsigned nonce, const std::string& callData) {
  // Only the fields set here differ from the defaults. Sender and nonce are what operationCallData
  // searches by, and callData is what it gives back.
  wallet::UserOperation op;
  op.sender = kWalletAddress;
  op.nonce = nonce;
  op.callData = callData;
  op.signature = "0x01";
  return wallet::encodeHandleOpsCallData(op, kForeign);
}

// The amount counts the smallest unit of the token, which has six decimals: 1500000 is 1.5 USDG.
std::string usdgTransfer(unsigned amount) {
  return wallet::encodeFunctionCall(wallet::abi::transfer,
                                    {std::string(kRecipient), wallet::Uint256(amount)});
}

TEST(history_rebuild, account_calls_become_transfers) {
  const std::string usdg(wallet::kUsdgAddress);
  // The inner call of a token transfer, used both alone and as one part of a batch.
  const auto transfer = wallet::hexToBytes(usdgTransfer(1500000));
  struct Case {
    const char* name;
    std::string callData;
    std::vector<DecodedSend> sends;
  };
  // Recipients are expected in checksum case, however the call data was written.
  const std::string to = wallet::checksumAddress(kRecipient);
  // For a token transfer the target of execute is the token contract, so recipient and amount come
  // from the inner call and not from the outer one, whose value is 0. Empty inner data means a
  // plain ETH send of the outer value. A batch gives one send for each of its calls in their
  // order, and a call that moves nothing gives an empty list.
  const Case cases[] = {
      {"a USDG transfer",
       wallet::encodeFunctionCall(wallet::abi::execute, {usdg, wallet::Uint256(0), transfer}),
       {{to, "USDG", 1500000}}},
      {"an ETH send",
       wallet::encodeFunctionCall(wallet::abi::execute,
                                  {std::string(kRecipient), wallet::Uint256(7), wallet::Bytes{}}),
       {{to, "ETH", 7}}},
      {"a batch",
       wallet::encodeExecuteBatchCallData(
           {{.target = kRecipient, .value = 9}, {.target = usdg, .data = transfer}}),
       {{to, "ETH", 9}, {to, "USDG", 1500000}}},
      {"a key rotation", wallet::encodeFunctionCall(wallet::abi::rotateShardC, {kForeign}), {}},
      {"no call", "0x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeAccountCall(wallet::hexToBytes(c.callData), usdg), c.sends);
  }
  // An execute whose arguments are cut off.
  EXPECT_THROW(decodeAccountCall(wallet::Bytes{0xb6, 0x1d, 0x27, 0xf6, 0}, usdg),
               wallet::WalletError);
}

TEST(history_rebuild, the_operation_is_found_by_sender_and_nonce) {
  // An outer handleOps call around one operation with nonce 5, whose own call data is just the two
  // bytes 12 34.
  const auto input = wallet::hexToBytes(handleOps(5, "0x1234"));
  // The address is given in lower case here and still matches.
  EXPECT_EQ(operationCallData(input, wallet::lowerCase(kWalletAddress), 5),
            (wallet::Bytes{0x12, 0x34}));
  // A readable input without the operation gives no value, for a wrong nonce as for a wrong
  // sender. Input that is not handleOps at all throws instead, so a caller can tell the two apart.
  EXPECT_EQ(operationCallData(input, kWalletAddress, 6), std::nullopt);
  EXPECT_EQ(operationCallData(input, kForeign, 5), std::nullopt);
  EXPECT_THROW(operationCallData(wallet::hexToBytes("0xdeadbeef"), kWalletAddress, 5),
               wallet::WalletError);
}

TEST(history_rebuild, sends_are_rebuilt_from_the_node) {
  testing::ControllerHarness h;
  // Two calls in one operation: 0.25 ETH, written in wei, and two of the smallest units of USDG.
  // They must become two rows that share one operation hash.
  const std::string batch = wallet::encodeExecuteBatchCallData(
      {{.target = kRecipient, .value = wallet::Uint256("250000000000000000")},
       {.target = std::string(wallet::kUsdgAddress), .data = wallet::hexToBytes(usdgTransfer(2))}});
  // Keyed by transaction hash. There is no entry for transaction 3, the one of the failed
  // operation, so a request for it would make at() throw; the list of fetched hashes below
  // confirms that it is not asked for.
  const std::map<std::string, std::string> inputs{
      {hash('1'), handleOps(1, wallet::encodeFunctionCall(
                                   wallet::abi::execute,
                                   {std::string(wallet::kUsdgAddress), wallet::Uint256(0),
                                    wallet::hexToBytes(usdgTransfer(1500000))}))},
      {hash('2'), handleOps(2, batch)},
      {hash('4'), "0xdeadbeef"},
      {hash('5'), handleOps(5, wallet::encodeFunctionCall(wallet::abi::rotateShardC, {kForeign}))},
  };
  std::vector<Json> asked;
  // Answers with the same six events whatever the filter says, so the foreign one gets through and
  // has to be dropped by the code under test.
  h.node["eth_getLogs"] = [&](const Json& params) {
    asked.push_back(params[0]);
    return testing::NodeAnswer{Json::array({
        eventLog('a', kWalletAddress, 1, true, '1', 10),
        eventLog('b', kWalletAddress, 2, true, '2', 11),
        eventLog('c', kWalletAddress, 3, false, '3', 11),  // failed: no row
        eventLog('d', kForeign, 4, true, '1', 12),         // another sender: dropped
        eventLog('e', kWalletAddress, 4, true, '4', 12),   // unreadable input: no row
        eventLog('f', kWalletAddress, 5, true, '5', 12),   // a key rotation: no row
    })};
  };
  std::vector<std::string> fetched;
  h.node["eth_getTransactionByHash"] = [&](const Json& params) {
    const std::string tx = params[0];
    fetched.push_back(tx);
    return testing::NodeAnswer{Json{{"hash", tx}, {"input", inputs.at(tx)}}};
  };
  h.node["eth_getBlockByNumber"] = [](const Json& params) {
    // Block times follow from the number: block 10 has the time 1000 seconds, which the rows show
    // as 1,000,000 milliseconds, and block 11 gives 1,100,000.
    auto block = wallet::parseQuantity(params[0].get<std::string>());
    return testing::NodeAnswer{Json{{"timestamp", wallet::toQuantity(block * 100)}}};
  };
  chain::RpcTransport transport(h.nodeServer.baseUrl());
  chain::ChainReader reader(transport);

  // Both ends of the range count: blocks 10, 11 and 12 are asked for.
  auto rows = *platform::runBlocking(rebuildSends(transport, reader, kWalletAddress, 10, 12));

  ASSERT_EQ(asked.size(), 1u);
  // Quantities go to the node in hexadecimal without leading zeros: 10 is 0xa and 12 is 0xc.
  EXPECT_EQ(asked[0]["fromBlock"], "0xa");
  EXPECT_EQ(asked[0]["toBlock"], "0xc");
  // The sender is the third topic, after the event and the operation hash, so the node already
  // narrows the search to this wallet.
  EXPECT_EQ(asked[0]["topics"][2], word(kWalletAddress));
  // One request for each operation that succeeded, in the order of the events. Transaction 4 is
  // fetched and cannot be read, yet transaction 5 is still fetched after it: one bad input does
  // not end the rebuild.
  EXPECT_EQ(fetched, (std::vector<std::string>{hash('1'), hash('2'), hash('4'), hash('5')}));
  ASSERT_EQ(rows.size(), 3u);
  const std::string to = wallet::checksumAddress(kRecipient);
  struct Row {
    std::string id, asset, amount;
    std::int64_t time;
  };
  // An id is made of the operation hash and the position of the send within its operation, so the
  // same chain data gives the same ids each time. The two sends of the batch end in -0 and -1 and
  // share the time of block 11.
  const Row expected[] = {{"op-" + hash('a') + "-0", "USDG", "1.5", 1'000'000},
                          {"op-" + hash('b') + "-0", "ETH", "0.25", 1'100'000},
                          {"op-" + hash('b') + "-1", "USDG", "0.000002", 1'100'000}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].type, "send");
    EXPECT_EQ(rows[i].status, kConfirmed);
    EXPECT_EQ(rows[i].counterparty, to);
    EXPECT_EQ(rows[i].asset, expected[i].asset);
    EXPECT_EQ(rows[i].amount, expected[i].amount);
    EXPECT_EQ(rows[i].timestamp, expected[i].time);
  }
  // The hash of the operation, not that of transaction 2 which carried it.
  EXPECT_EQ(rows[1].hash, hash('b'));
  // The last member is the nonce from the event, 2 for the batch.
  EXPECT_EQ(rows[1].tracks,
            Tracks(TrackedOperation{wallet::checksumAddress(kWalletAddress), 0, 2}));

  // A send this device recorded itself has the operation's hash: it is not added twice.
  TransactionRecord own;
  own.id = "tx-1-abcdef01";
  // Written with capital digits while the event has small ones: hashes must match whatever their
  // case.
  own.hash = hash('A');
  // Only the first row has the held hash; both rows of the batch remain.
  EXPECT_EQ(notYetHeld({own}, rows), (std::vector<TransactionRecord>{rows[1], rows[2]}));
  // Each row finds its own hash among those held, the two that share one included, so nothing is
  // left to add.
  EXPECT_TRUE(notYetHeld(rows, rows).empty());
}

TEST(history_rebuild, a_refused_range_is_asked_in_halves) {
  testing::ControllerHarness h;
  std::vector<std::pair<std::string, std::string>> asked;
  h.node["eth_getLogs"] = [&](const Json& params) {
    asked.emplace_back(params[0]["fromBlock"], params[0]["toBlock"]);
    // Only the first request is refused, so what follows shows how the range shrinks and grows
    // again.
    if (asked.size() == 1)
      return testing::NodeAnswer{.error =
                                     Json{{"code", -32000}, {"message", "block range too large"}}};
    return testing::NodeAnswer{Json::array()};
  };
  chain::RpcTransport transport(h.nodeServer.baseUrl());
  chain::ChainReader reader(transport);
  EXPECT_TRUE(
      platform::runBlocking(rebuildSends(transport, reader, kWalletAddress, 0, 14999))->empty());
  // The 15,000 blocks are first asked for 10,000 at a time: 0x0 to 0x270f is 0 to 9999. After the
  // refusal the same start is tried with half, up to 0x1387 or 4999. Once that succeeds, the next
  // request goes from 5000 to 14999 and spans 10,000 blocks again.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                       {"0x0", "0x270f"}, {"0x0", "0x1387"}, {"0x1388", "0x3a97"}}));
}

// Once per wallet, from the stored creation block, beside a send this device recorded itself.
TEST(history_rebuild, runs_once_and_keeps_what_is_held) {
  testing::ControllerHarness h;
  // Stored as decimal text; the same block appears as 0x28 in the request.
  h.store->set(creationBlockKey(kWalletAddress), "40");
  TransactionRecord own;
  own.id = "tx-1-abcdef01";
  // The same operation hash as the first event below, which is how the rebuild knows this send
  // although its id has another form.
  own.hash = hash('a');
  own.counterparty = kRecipient;
  own.amount = "1.5";
  own.asset = "USDG";
  own.timestamp = 1;
  appendRecord(*h.store, kWalletAddress, own);
  const std::string input = handleOps(
      1, wallet::encodeFunctionCall(
             wallet::abi::execute, {std::string(kRecipient), wallet::Uint256(5), wallet::Bytes{}}));
  std::vector<Json> asked;
  // The head of the chain, block 50, is where the search ends.
  h.node["eth_blockNumber"] = testing::answers("0x32");
  h.node["eth_getLogs"] = [&](const Json& params) {
    asked.push_back(params[0]);
    // Event 'a' is the send already held and 'b' is new. Both carry nonce 1 because one input
    // answers for both transactions.
    return testing::NodeAnswer{Json::array({eventLog('a', kWalletAddress, 1, true, '1', 41),
                                            eventLog('b', kWalletAddress, 1, true, '2', 42)})};
  };
  h.node["eth_getTransactionByHash"] = [&](const Json&) {
    return testing::NodeAnswer{Json{{"input", input}}};
  };
  h.node["eth_getBlockByNumber"] = testing::answers(Json{{"timestamp", "0x10"}});
  chain::RpcTransport transport(h.nodeServer.baseUrl());
  chain::ChainReader reader(transport);
  std::vector<std::vector<TransactionRecord>> shown;
  auto run = [&] {
    platform::runBlocking(
        rebuildHistoryOnce({*h.store, transport, reader, kWalletAddress, {}, [&](auto list) {
                              shown.push_back(list);
                            }}));
  };
  // The first run covers everything from block 40 to 50 and so completes.
  run();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["fromBlock"], "0x28");
  EXPECT_EQ(asked[0]["toBlock"], "0x32");
  ASSERT_EQ(shown.size(), 1u);
  auto stored = readHistory(*h.store, kWalletAddress);
  ASSERT_EQ(stored.size(), 2u);
  // `show` gets what was added: the rebuilt send, not the one held.
  EXPECT_EQ(shown[0], std::vector<TransactionRecord>{stored[0]});
  // The rebuilt send is in front: its block time of 0x10 is 16 seconds, or 16,000 milliseconds,
  // against a time of 1 for the one held.
  EXPECT_EQ(stored[0].id, "op-" + hash('b') + "-0");
  // Five wei with all eighteen decimals written out, not in scientific form.
  EXPECT_EQ(stored[0].amount, "0.000000000000000005");
  // The held record is compared whole, so the rebuild must not change its amount, time or hash.
  EXPECT_EQ(stored[1], own);
  // Set once the search is complete. The second run below finds it and neither asks the node nor
  // calls `show`.
  EXPECT_EQ(h.store->get(historyRebuiltKey(kWalletAddress)), "1");
  run();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(shown.size(), 1u);
}

// A rebuild longer than one run goes on where it stopped; a failed run loses nothing of it.
TEST(history_rebuild, a_long_rebuild_goes_on_at_the_next_run_until_it_completes) {
  testing::ControllerHarness h;
  // From `created` to `head` there are ten blocks more than one run takes, so the first run must
  // stop short and the second has only those ten left.
  const std::uint64_t created = 40, head = created + kRebuildBlocksPerRun + 9;
  h.store->set(creationBlockKey(kWalletAddress), std::to_string(created));
  // Records that a rebuild is due. The flag has to stay through a partial run and a failed one,
  // and go only with the last block.
  oweHistoryRebuild(*h.store, kWalletAddress);
  const std::string input = handleOps(
      1, wallet::encodeFunctionCall(
             wallet::abi::execute, {std::string(kRecipient), wallet::Uint256(5), wallet::Bytes{}}));
  // One event in each part: block 41 falls in the first run's share, and head - 1 among the ten
  // blocks after it.
  const Json events[] = {eventLog('a', kWalletAddress, 1, true, '1', 41),
                         eventLog('b', kWalletAddress, 1, true, '2', head - 1)};
  bool failing = false;
  // The outer edges of all ranges asked in one run. They say what a run covered however many
  // requests it took.
  std::uint64_t lowest = head, highest = 0;
  int asked = 0;
  h.node["eth_blockNumber"] = testing::answers(wallet::toQuantity(head));
  h.node["eth_getLogs"] = [&](const Json& params) {
    ++asked;
    const auto from = static_cast<std::uint64_t>(
                   wallet::parseQuantity(params[0]["fromBlock"].get<std::string>())),
               to = static_cast<std::uint64_t>(
                   wallet::parseQuantity(params[0]["toBlock"].get<std::string>()));
    lowest = std::min(lowest, from);
    highest = std::max(highest, to);
    // Only a request that reaches the head fails, so the first share would still be answered.
    if (failing && to == head) return testing::NodeAnswer{.httpStatus = 502};
    Json found = Json::array();
    for (const auto& e : events) {
      auto block =
          static_cast<std::uint64_t>(wallet::parseQuantity(e["blockNumber"].get<std::string>()));
      // Answers for the asked range only, as a node does; otherwise the second event would already
      // turn up in the first run.
      if (from <= block && block <= to) found.push_back(e);
    }
    return testing::NodeAnswer{found};
  };
  h.node["eth_getTransactionByHash"] = [&](const Json&) {
    return testing::NodeAnswer{Json{{"input", input}}};
  };
  h.node["eth_getBlockByNumber"] = testing::answers(Json{{"timestamp", "0x10"}});
  chain::RpcTransport transport(h.nodeServer.baseUrl());
  chain::ChainReader reader(transport);
  auto run = [&] {
    // Starts from the opposite ends so that the first request sets both; a run that asks for
    // nothing leaves `asked` at 0.
    lowest = head;
    highest = 0;
    asked = 0;
    platform::runBlocking(
        rebuildHistoryOnce({*h.store, transport, reader, kWalletAddress, {}, {}}));
  };
  // The first block not yet searched, in the decimal form it is stored in.
  const std::string next = std::to_string(created + kRebuildBlocksPerRun);

  run();  // one run's share: the first send, the rest owed
  EXPECT_EQ(lowest, created);
  EXPECT_EQ(highest, created + kRebuildBlocksPerRun - 1);
  EXPECT_EQ(readHistory(*h.store, kWalletAddress).size(), 1u);
  // Where to go on is stored separately from the flag that a rebuild is owed; both are needed to
  // resume.
  EXPECT_EQ(h.store->get(historyRebuildFromKey(kWalletAddress)), next);
  EXPECT_TRUE(historyRebuildOwed(*h.store, kWalletAddress));

  failing = true;  // the node fails the rest: what was kept stays, still owed
  run();
  EXPECT_EQ(lowest, created + kRebuildBlocksPerRun);
  EXPECT_EQ(readHistory(*h.store, kWalletAddress).size(), 1u);
  // The failed run did not move the mark, so the next one asks for the same blocks again and skips
  // none.
  EXPECT_EQ(h.store->get(historyRebuildFromKey(kWalletAddress)), next);
  EXPECT_TRUE(historyRebuildOwed(*h.store, kWalletAddress));

  failing = false;
  run();
  // The range starts at the stored mark and not at the creation block, so the first share is not
  // searched twice.
  EXPECT_EQ(lowest, created + kRebuildBlocksPerRun);
  EXPECT_EQ(highest, head);
  auto stored = readHistory(*h.store, kWalletAddress);
  ASSERT_EQ(stored.size(), 2u);
  // Compared as a set because both sends have the same block time, and their order is not what
  // matters here.
  EXPECT_EQ((std::set<std::string>{stored[0].id, stored[1].id}),
            (std::set<std::string>{"op-" + hash('a') + "-0", "op-" + hash('b') + "-0"}));
  EXPECT_FALSE(historyRebuildOwed(*h.store, kWalletAddress));
  // The mark goes together with the flag, so nothing of the finished rebuild stays behind.
  EXPECT_EQ(h.store->get(historyRebuildFromKey(kWalletAddress)), std::nullopt);

  run();  // completed: nothing asked
  EXPECT_EQ(asked, 0);
}

// A rebuild a recovery left owed (cut short or failed) runs at the next start.
TEST(history_rebuild, an_owed_rebuild_runs_at_the_next_start) {
  testing::ControllerHarness h;
  h.storeSavedWallet();
  // The rebuild needs to know where to begin; the event below lies in block 10, after this one.
  h.store->set(creationBlockKey(kWalletAddress), "5");
  oweHistoryRebuild(*h.store, kWalletAddress);
  const std::string input = handleOps(
      1, wallet::encodeFunctionCall(
             wallet::abi::execute, {std::string(kRecipient), wallet::Uint256(5), wallet::Bytes{}}));
  h.node["eth_getLogs"] = [&](const Json& params) {
    // Other log searches of the running program use other topics and get an empty answer, so the
    // only row that can appear comes from the rebuild.
    if (params[0]["topics"][0] != eventTopic()) return testing::NodeAnswer{Json::array()};
    return testing::NodeAnswer{Json::array({eventLog('a', kWalletAddress, 1, true, '1', 10)})};
  };
  h.node["eth_getTransactionByHash"] = [&](const Json&) {
    return testing::NodeAnswer{Json{{"input", input}}};
  };
  h.start();
  // The start is left to finish before the wallet is unlocked, and the second settle lets the work
  // that follows end before the store is read.
  h.settle();
  h.unlock();
  h.settle();
  auto stored = readHistory(*h.store, kWalletAddress);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "op-" + hash('a') + "-0");
  // The list on display has the send as well, without another start.
  EXPECT_EQ(h.model()["transactions"][0]["id"], "op-" + hash('a') + "-0");
  // The flag is gone, so a later start does not repeat the search.
  EXPECT_FALSE(historyRebuildOwed(*h.store, kWalletAddress));
}

}  // namespace
}  // namespace varkesto::state
