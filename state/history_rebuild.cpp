/*
 * Reads a wallet's successful EntryPoint operations back from the node and turns them into
 * confirmed send records. rebuildHistoryOnce drives a run: it picks the block range from stored
 * progress, awaits rebuildSends, drops what the history already holds, adds the rest and then
 * stores how far it got. rebuildSends filters the logs range by range, fetches each successful
 * event's transaction, finds the operation by sender and nonce, and decodes its call into
 * transfers. Two store keys carry state between runs, and the completion key outranks the progress
 * key.
 */
#include "state/history_rebuild.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_set>

#include "chain/chain_error.hpp"
#include "state/creation_block.hpp"
#include "state/history_list.hpp"
#include "state/local_store.hpp"
#include "state/log_fields.hpp"
#include "state/log_scan.hpp"
#include "wallet/abi_decode.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/keccak.hpp"
#include "wallet/units.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

using chain::Json;

// Topic 0 of an event is the Keccak-256 of its signature text, so a single changed character or
// added space here would match no log.
const std::string& eventTopic() {
  static const std::string topic = [] {
    std::string_view s = "UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)";
    return wallet::bytesToHex(
        wallet::keccak256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
  }();
  return topic;
}

using namespace log_fields;

// Gives the first reason to refuse the log, or nullopt when it passes. Order matters: the topics
// are counted before any is indexed and the data's length is checked before substr.
// checkedOperationEvent then reads the same fields without checks of its own.
std::optional<const char*> mismatch(const Json& log, const OperationEventFilter& filter) {
  if (!log.is_object()) return "not an object";
  const Json* address = member(log, "address");
  if (!address || !sameHex(*address, wallet::lowerCase(filter.entryPoint)))
    return "another contract";
  if (const Json* removed = member(log, "removed"))
    if (!removed->is_boolean() || removed->get<bool>()) return "removed";
  const Json* topics = member(log, "topics");
  if (!topics || !topics->is_array() || topics->size() != 4) return "not four topics";
  if (!sameHex((*topics)[0], eventTopic())) return "not a UserOperationEvent";
  if (!isHexOf((*topics)[1], 64)) return "a malformed operation hash";
  if (!sameHex((*topics)[2], addressWord(filter.sender))) return "another sender";
  const Json* data = member(log, "data");
  if (!data || !isHexOf(*data, 4 * 64)) return "not 128 bytes of data";
  const auto& text = data->get_ref<const std::string&>();
  const std::string flag = text.substr(2 + 64, 64);
  // This is the second data word. Its first 63 digits must be 0 and the last 0 or 1; for an
  // all-zero word the search gives npos, which is not below 63, so false is accepted.
  if (flag.find_first_not_of('0') < 63 || (flag[63] != '0' && flag[63] != '1'))
    return "a malformed success flag";
  const Json* block = member(log, "blockNumber");
  auto number = block ? blockQuantity(*block) : std::nullopt;
  if (!number || *number < filter.from || *number > filter.through)
    return "a block outside the range asked";
  const Json* hash = member(log, "transactionHash");
  if (!hash || !isHexOf(*hash, 64)) return "a malformed transaction hash";
  return std::nullopt;
}

// For a token transfer the recipient is the call's first argument, not the target. Everything else
// falls through to ETH, so a contract call carrying no value gives an ETH send of 0 to that
// contract.
DecodedSend sendOf(const std::string& target, const wallet::Uint256& value,
                   const wallet::Bytes& data, std::string_view usdg) {
  if (wallet::lowerCase(target) == wallet::lowerCase(usdg) &&
      wallet::isCallOf(wallet::abi::transfer, data)) {
    auto args = wallet::decodeFunctionCall(wallet::abi::transfer, data);
    return {std::get<std::string>(args[0]), "USDG", std::get<wallet::Uint256>(args[1])};
  }
  return {target, "ETH", value};
}

}  // namespace

Json operationEventsFilter(const OperationEventFilter& filter) {
  Json object;
  object["address"] = filter.entryPoint;
  object["fromBlock"] = wallet::toQuantity(wallet::Uint256(filter.from));
  object["toBlock"] = wallet::toQuantity(wallet::Uint256(filter.through));
  // Topics match by position: null lets any operation hash through, and the fourth topic, left
  // out, matches anything too.
  object["topics"] = Json::array({eventTopic(), nullptr, addressWord(filter.sender)});
  return object;
}

std::optional<OperationEvent> checkedOperationEvent(const Json& log,
                                                    const OperationEventFilter& filter,
                                                    std::string* why) {
  if (auto reason = mismatch(log, filter)) {
    if (why) *why = *reason;
    return std::nullopt;
  }
  const auto& topics = log["topics"];
  const auto& data = log["data"].get_ref<const std::string&>();
  OperationEvent out;
  out.opHash = wallet::lowerCase(topics[1].get_ref<const std::string&>());
  // The topic pads the address to 32 bytes: 2 characters of prefix and 24 of padding make 26,
  // leaving the address's 40 digits.
  out.sender = "0x" + wallet::lowerCase(topics[2].get_ref<const std::string&>().substr(26));
  out.nonce = wallet::parseQuantity("0x" + data.substr(2, 64));
  out.success = data[2 + 127] == '1';
  out.transactionHash = wallet::lowerCase(log["transactionHash"].get_ref<const std::string&>());
  out.blockNumber = *blockQuantity(log["blockNumber"]);
  return out;
}

std::vector<OperationEvent> checkedOperationEvents(const Json& result,
                                                   const OperationEventFilter& filter) {
  return log_fields::checkedEntries<OperationEvent>(result, [&](const Json& log, std::string* why) {
    return checkedOperationEvent(log, filter, why);
  });
}

std::vector<DecodedSend> decodeAccountCall(std::span<const std::uint8_t> callData,
                                           std::string_view usdg) {
  namespace abi = wallet::abi;
  if (wallet::isCallOf(abi::execute, callData)) {
    auto args = wallet::decodeFunctionCall(abi::execute, callData);
    return {sendOf(std::get<std::string>(args[0]), std::get<wallet::Uint256>(args[1]),
                   std::get<wallet::Bytes>(args[2]), usdg)};
  }
  if (wallet::isCallOf(abi::executeBatch, callData)) {
    auto args = wallet::decodeFunctionCall(abi::executeBatch, callData);
    const auto& targets = std::get<std::vector<std::string>>(args[0]);
    const auto& values = std::get<std::vector<wallet::Uint256>>(args[1]);
    const auto& datas = std::get<std::vector<wallet::Bytes>>(args[2]);
    // The loop indexes all three lists by the number of targets, so a shorter list would be read
    // past its end.
    if (values.size() != targets.size() || datas.size() != targets.size())
      throw wallet::WalletError("ABI data is malformed: a batch of unequal lists");
    std::vector<DecodedSend> sends;
    for (std::size_t i = 0; i < targets.size(); ++i)
      sends.push_back(sendOf(targets[i], values[i], datas[i], usdg));
    return sends;
  }
  return {};
}

std::optional<wallet::Bytes> operationCallData(std::span<const std::uint8_t> input,
                                               std::string_view sender,
                                               const wallet::Uint256& nonce) {
  auto args = wallet::decodeFunctionCall(wallet::abi::handleOps, input);
  // One handleOps call can bundle operations of several accounts, so sender and nonce together
  // pick the right one. Fields 0, 1 and 3 are the sender, the nonce and the call data.
  for (const auto& op : std::get<std::vector<wallet::AbiTuple>>(args[0])) {
    auto fields = wallet::abiDecode(wallet::userOpTupleTypes(), op.encoded);
    if (wallet::lowerCase(std::get<std::string>(fields[0])) == wallet::lowerCase(sender) &&
        std::get<wallet::Uint256>(fields[1]) == nonce)
      return std::get<wallet::Bytes>(fields[3]);
  }
  return std::nullopt;
}

TransactionRecord rebuiltSendRecord(const OperationEvent& event, const DecodedSend& send,
                                    std::size_t index, std::int64_t blockTimeMs) {
  TransactionRecord r;
  // The id depends only on the operation and the transfer's position, so reading the same blocks
  // again gives the same ids.
  r.id = "op-" + event.opHash + "-" + std::to_string(index);
  r.hash = event.opHash;
  r.type = "send";
  r.counterparty = send.to;
  r.asset = send.asset;
  r.amount = wallet::formatUnits(wallet::BigInt(send.amount),
                                 send.asset == "USDG" ? wallet::kUsdgDecimals : 18);
  r.timestamp = blockTimeMs;
  r.status = std::string(kConfirmed);
  // The nonce is split into the bits above the lowest 64 and those 64 themselves: (5 << 64) + 7 is
  // kept as 5 and 7.
  const wallet::Uint256 low = (wallet::Uint256(1) << 64) - 1;
  r.tracks =
      TrackedOperation{wallet::checksumAddress(event.sender), event.nonce >> 64, event.nonce & low};
  return r;
}

std::vector<TransactionRecord> notYetHeld(const std::vector<TransactionRecord>& history,
                                          const std::vector<TransactionRecord>& found) {
  std::unordered_set<std::string> hashes, ids;
  for (const auto& r : history) {
    if (r.hash) hashes.insert(wallet::lowerCase(*r.hash));
    ids.insert(r.id);
  }
  std::vector<TransactionRecord> out;
  // Rows are compared with the history only, not with each other: the transfers of one batch share
  // a hash, and all of them must stay.
  for (const auto& r : found)
    if (!(r.hash && hashes.contains(wallet::lowerCase(*r.hash))) && !ids.contains(r.id))
      out.push_back(r);
  return out;
}

std::string historyRebuiltKey(std::string_view address) {
  return "varkesto_history_rebuilt_" + wallet::lowerCase(address);
}

std::string historyRebuildFromKey(std::string_view address) {
  return "varkesto_history_rebuild_from_" + wallet::lowerCase(address);
}

void oweHistoryRebuild(LocalStore& store, std::string_view address) {
  // Progress already stored is left alone, so a second call does not send the rebuild back to the
  // start.
  if (store.get(historyRebuiltKey(address)) != "1" && !store.get(historyRebuildFromKey(address)))
    store.set(historyRebuildFromKey(address), "0");
}

bool historyRebuildOwed(LocalStore& store, std::string_view address) {
  try {
    return store.get(historyRebuiltKey(address)) != "1" &&
           store.get(historyRebuildFromKey(address)).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

platform::Task<std::optional<std::vector<TransactionRecord>>> rebuildSends(
    chain::RpcTransport& transport, chain::ChainReader& reader, std::string sender,
    std::uint64_t from, std::uint64_t head, std::function<bool()> wanted) {
  auto stopped = [&] { return wanted && !wanted(); };
  std::vector<TransactionRecord> found;
  std::map<std::uint64_t, std::int64_t> times;  // one request per block
  std::uint64_t next = from, span = kLogRange;
  while (auto range = nextLogRange(next, head, span)) {
    OperationEventFilter filter{std::string(wallet::kEntryPointV06), sender, range->first,
                                range->second};
    Json answer;
    try {
      answer = co_await reader.getLogs(operationEventsFilter(filter));
    } catch (const chain::ChainError& e) {
      // Only the Rpc kind is retried, from the same first block with half the span: 1000 would
      // become 500, then 250. A single block cannot be split, so its error goes to the caller.
      if (e.kind() != chain::ChainError::Kind::Rpc || span == 1) throw;
      span /= 2;
      continue;
    }
    if (stopped()) co_return std::nullopt;
    for (const auto& event : checkedOperationEvents(answer, filter)) {
      // A failed operation's calls were reverted, so it made no transfer to record.
      if (!event.success) continue;
      std::vector<DecodedSend> sends;
      try {
        Json params = Json::array({event.transactionHash});
        auto tx = co_await transport.request("eth_getTransactionByHash", std::move(params));
        const Json* input = tx.result.is_object() ? member(tx.result, "input") : nullptr;
        if (!input || !input->is_string())
          throw wallet::WalletError("the transaction has no input");
        auto callData = operationCallData(wallet::hexToBytes(input->get_ref<const std::string&>()),
                                          sender, event.nonce);
        if (!callData) throw wallet::WalletError("the input holds no operation of this wallet");
        sends = decodeAccountCall(*callData, wallet::kUsdgAddress);
        if (stopped()) co_return std::nullopt;
      } catch (const wallet::WalletError& e) {
        std::fprintf(stderr, "Operation %s left out of the history: %s\n", event.opHash.c_str(),
                     e.what());
        continue;
      }
      if (sends.empty()) continue;
      // A block time that cannot be read is kept as 0, so the rows still come out and the block is
      // not asked for again.
      auto at = times.find(event.blockNumber);
      if (at == times.end()) {
        auto seconds = co_await reader.blockTime(event.blockNumber);
        if (stopped()) co_return std::nullopt;
        at = times.emplace(event.blockNumber, blockTimeMs(seconds).value_or(0)).first;
      }
      for (std::size_t i = 0; i < sends.size(); ++i)
        found.push_back(rebuiltSendRecord(event, sends[i], i, at->second));
    }
    // Ranges include both ends, so the next starts one block later. The span returns to full size,
    // since a refusal may have concerned just the blocks now passed.
    next = range->second + 1;
    span = kLogRange;
  }
  co_return found;
}

// The argument is taken by value, so its address and callbacks live as long as the coroutine; the
// store, transport and reader are references and must outlive it.
platform::Task<void> rebuildHistoryOnce(HistoryRebuild r) {
  try {
    if (r.store.get(historyRebuiltKey(r.address)) == "1") co_return;
    auto head = co_await r.reader.blockNumber();
    auto created = readCreationBlock(r.store, r.address);
    if (!created) {
      created = co_await findCreationBlock(r.transport, r.address, head);
      if (r.wanted && !r.wanted()) co_return;
      // No code: the account has made no operation yet.
      if (!created) co_return;
      r.store.set(creationBlockKey(r.address), std::to_string(*created));
    }
    // Progress that cannot be read costs blocks read again, never a send left out.
    std::uint64_t from = *created, resumeAt = 0;
    if (auto text = r.store.get(historyRebuildFromKey(r.address))) {
      // The whole text must be a number: "12x" or a value too large for 64 bits is ignored. The
      // later start wins, so with a creation block of 500, "0" starts at 500 and "900" at 900.
      auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), resumeAt);
      if (error == std::errc() && end == text->data() + text->size())
        from = std::max(from, resumeAt);
    }
    // The last block is included, hence the minus one: from 100, a run of N blocks ends at 99 + N,
    // or at the head if that is lower.
    const std::uint64_t through =
        from > head ? head : std::min(head, from + (kRebuildBlocksPerRun - 1));
    auto rows = co_await rebuildSends(r.transport, r.reader, r.address, from, through, r.wanted);
    if (!rows) co_return;
    // The history is read after the last wait, so records added while the requests ran are taken
    // into account.
    auto fresh = notYetHeld(readHistory(r.store, r.address), *rows);
    if (!fresh.empty()) {
      auto added = addReceives(r.store, r.address, fresh);
      if (r.show) r.show(added);
    }
    // Progress moves only after the rows are added. If a failure falls between the two, the same
    // blocks are read again and notYetHeld drops the repeats.
    if (through < head) {
      r.store.set(historyRebuildFromKey(r.address), std::to_string(through + 1));
      std::fprintf(stderr,
                   "The history was rebuilt through block %llu of %llu; the next start or "
                   "refresh goes on from there.\n",
                   static_cast<unsigned long long>(through), static_cast<unsigned long long>(head));
      co_return;
    }
    // The completion key goes first: stopping between these two lines leaves both keys, which
    // still counts as completed. The other order could leave neither, and historyRebuildOwed would
    // then report nothing owed without a completed rebuild.
    r.store.set(historyRebuiltKey(r.address), "1");
    r.store.remove(historyRebuildFromKey(r.address));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The history could not be rebuilt: %s\n", e.what());
  }
}

}  // namespace varkesto::state
