/*
 * Finds out whether a user operation or a plain transaction is on the chain, and with what result,
 * block and fee. A user operation is looked up through the EntryPoint's event logs, with a second
 * log query for the reason when it failed; a plain transaction is looked up through its receipt.
 * Log data is decoded by small bounds-checked ABI readers that give nullopt instead of reading
 * past the end. An absent result means not included as far as the node shows, while an unreadable
 * success flag is an error.
 */
#include "chain/inclusion.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain {
namespace {

// An event's first topic is the keccak256 of its signature text, so the text must match the
// contract's declaration exactly, with no spaces or parameter names.
std::string topicOf(std::string_view signature) {
  auto hash = wallet::keccak256(
      std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
  return wallet::bytesToHex(hash);
}

const std::string& userOperationEventTopic() {
  static const std::string topic =
      topicOf("UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)");
  return topic;
}

const std::string& revertReasonTopic() {
  static const std::string topic =
      topicOf("UserOperationRevertReason(bytes32,address,uint256,bytes)");
  return topic;
}

// The 32-byte word at `index` of `data` as a size, or nullopt when absent or too large.
std::optional<std::size_t> wordAt(const wallet::Bytes& data, std::size_t offset) {
  // Offsets can come from the log data itself, so the second test catches a sum that wraps around.
  if (offset + 32 > data.size() || offset + 32 < offset) return std::nullopt;
  // The upper 24 bytes must be zero so that the remaining 8 hold the whole number; dropping them
  // would turn a huge word into a small, plausible one.
  if (!std::all_of(data.begin() + static_cast<long>(offset),
                   data.begin() + static_cast<long>(offset) + 24, [](auto b) { return b == 0; }))
    return std::nullopt;
  std::size_t value = 0;
  for (std::size_t i = offset + 24; i < offset + 32; ++i) value = (value << 8) | data[i];
  return value;
}

// ABI `bytes` whose head word sits at `head` of `data`.
std::optional<wallet::Bytes> bytesAt(const wallet::Bytes& data, std::size_t head,
                                     std::size_t base) {
  // The head word holds an offset counted from `base`; at that place stands the length, followed
  // by the bytes. For the revert reason event, head 32 holding 64 puts the length at 64 and the
  // content at 96.
  auto offset = wordAt(data, head);
  if (!offset || *offset > data.size()) return std::nullopt;
  auto length = wordAt(data, base + *offset);
  std::size_t start = base + *offset + 32;
  // Compares the length with the room left instead of adding it to `start`, as that sum could
  // overflow.
  if (!length || start > data.size() || *length > data.size() - start) return std::nullopt;
  return wallet::Bytes(data.begin() + static_cast<long>(start),
                       data.begin() + static_cast<long>(start + *length));
}

// Topics match by position: the first is the event, the second its indexed operation hash. The
// node thus narrows the search to one operation.
Json logsFilter(const std::string& entryPoint, const std::string& topic, const std::string& opHash,
                const std::string& fromBlock) {
  return Json::array({Json{{"address", entryPoint},
                           {"fromBlock", fromBlock},
                           {"toBlock", "latest"},
                           {"topics", Json::array({topic, opHash})}}});
}

bool sameHex(const Json& value, const std::string& expected) {
  return value.is_string() &&
         wallet::lowerCase(value.get_ref<const std::string&>()) == wallet::lowerCase(expected);
}

// The newest log of `answer` that is the event `topic` of `opHash` emitted by `entryPoint` and
// still on the chain; nullptr when there is none. A node may answer logs it was not asked for.
const Json* matchingLog(const RpcResult& answer, const std::string& entryPoint,
                        const std::string& topic, const std::string& opHash) {
  if (!answer.result.is_array()) return nullptr;
  // Walks from the back because nodes list logs in chain order, so the first match is the newest.
  for (auto log = answer.result.rbegin(); log != answer.result.rend(); ++log) {
    if (!log->is_object()) continue;
    auto removed = log->find("removed");
    // A missing "removed" counts as still on the chain; any value other than a plain false
    // disqualifies the log.
    if (removed != log->end() && !(removed->is_boolean() && !removed->get<bool>())) continue;
    auto address = log->find("address");
    auto topics = log->find("topics");
    if (address == log->end() || !sameHex(*address, entryPoint) || topics == log->end() ||
        !topics->is_array() || topics->size() < 2 || !sameHex((*topics)[0], topic) ||
        !sameHex((*topics)[1], opHash))
      continue;
    // The pointer refers into `answer`, which must outlive its use.
    return &*log;
  }
  return nullptr;
}

// Data that is missing, not a string or not hex all ends in the one error below, which quotes the
// log and the request.
wallet::Bytes logData(const Json& log, const RpcResult& answer) {
  const Json* data = log.is_object() && log.contains("data") ? &log["data"] : nullptr;
  try {
    if (data && data->is_string()) return wallet::hexToBytes(data->get<std::string>());
  } catch (const std::exception&) {
  }
  throw ChainError(ChainError::Kind::Invalid,
                   "Invalid log in result: " + log.dump() + " Request body: " + answer.request);
}

// The block a log or receipt names: "blockNumber" as a quantity and "blockHash" as a text.
void blockOf(const Json& at, Inclusion& inclusion) {
  auto number = at.find("blockNumber");
  auto hash = at.find("blockHash");
  try {
    if (number != at.end() && number->is_string()) {
      const wallet::Uint256 block = wallet::parseQuantity(number->get<std::string>());
      // A block number beyond 64 bits is left unset rather than truncated to a wrong block.
      if (block <= UINT64_MAX) inclusion.block = block.convert_to<std::uint64_t>();
    }
  } catch (const std::exception&) {
    // Not a quantity: the block is not known.
  }
  if (hash != at.end() && hash->is_string()) inclusion.blockHash = hash->get<std::string>();
}

// The quantity `name` of `at`; nullopt when absent or not a quantity.
std::optional<wallet::Uint256> quantityOf(const Json& at, const char* name) {
  auto value = at.find(name);
  if (value == at.end() || !value->is_string()) return std::nullopt;
  try {
    return wallet::parseQuantity(value->get<std::string>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The 32-byte word at `offset` of `data` as a whole number; nullopt when absent.
std::optional<wallet::Uint256> uintAt(const wallet::Bytes& data, std::size_t offset) {
  // Unlike wordAt it accepts all 256 bits, since a wei amount may need more than 64.
  if (offset + 32 > data.size()) return std::nullopt;
  wallet::Uint256 value = 0;
  for (std::size_t i = offset; i < offset + 32; ++i) value = (value << 8) | data[i];
  return value;
}

}  // namespace

std::string revertReasonText(const std::string& dataHex) {
  wallet::Bytes data;
  try {
    data = wallet::hexToBytes(dataHex);
  } catch (const std::exception&) {
    // Text that is not hex is handed back as it came, so the reason is not lost.
    return dataHex;
  }
  if (data.empty()) return "";
  static const wallet::Bytes kErrorString{0x08, 0xc3, 0x79, 0xa0};
  // The four bytes are the selector of Error(string), and the ABI-encoded string starts right
  // after them. If it does not decode, the whole data is shown as hex, selector included.
  if (data.size() > 4 && std::equal(kErrorString.begin(), kErrorString.end(), data.begin())) {
    wallet::Bytes body(data.begin() + 4, data.end());
    if (auto text = bytesAt(body, 0, 0)) return std::string(text->begin(), text->end());
  }
  return wallet::bytesToHex(data);
}

platform::Task<std::optional<Inclusion>> findUserOperation(RpcTransport& transport,
                                                           std::string entryPoint,
                                                           std::string opHash,
                                                           std::string fromBlock) {
  Json eventFilter = logsFilter(entryPoint, userOperationEventTopic(), opHash, fromBlock);
  RpcResult events = co_await transport.request("eth_getLogs", std::move(eventFilter));
  const Json* event = matchingLog(events, entryPoint, userOperationEventTopic(), opHash);
  if (!event) co_return std::nullopt;
  // data: nonce, success, actualGasCost, actualGasUsed.
  wallet::Bytes data = logData(*event, events);
  // Each field takes one 32-byte word, so success is at 32 and actualGasCost at 64. A bool is
  // encoded as 0 or 1; anything else means the data is not this event's.
  auto success = wordAt(data, 32);
  if (!success || *success > 1)
    throw ChainError(ChainError::Kind::Invalid, "Invalid log in result: " + event->dump() +
                                                    " Request body: " + events.request);
  Inclusion inclusion;
  inclusion.success = *success == 1;
  inclusion.feeCharged = uintAt(data, 64);
  blockOf(*event, inclusion);
  if (auto tx = event->find("transactionHash"); tx != event->end() && tx->is_string())
    inclusion.transactionHash = tx->get<std::string>();
  // A successful operation needs no reason, which spares the second request.
  if (inclusion.success) co_return inclusion;
  Json revertFilter = logsFilter(entryPoint, revertReasonTopic(), opHash, fromBlock);
  RpcResult reverts = co_await transport.request("eth_getLogs", std::move(revertFilter));
  // The reason is optional: without a matching log, or with bytes that do not decode, the failure
  // is reported with an empty reason.
  if (const Json* log = matchingLog(reverts, entryPoint, revertReasonTopic(), opHash)) {
    // data: nonce, then the revertReason bytes.
    wallet::Bytes revert = logData(*log, reverts);
    if (auto reason = bytesAt(revert, 32, 0))
      inclusion.reason = revertReasonText(wallet::bytesToHex(*reason));
  }
  co_return inclusion;
}

platform::Task<std::optional<Inclusion>> findTransaction(RpcTransport& transport,
                                                         std::string txHash) {
  Json params = Json::array({txHash});
  RpcResult receipt = co_await transport.request("eth_getTransactionReceipt", std::move(params));
  // A null result means the node has no receipt yet, which is not the same as a failed
  // transaction.
  if (!receipt.result.is_object()) co_return std::nullopt;
  auto status = receipt.result.find("status");
  Inclusion inclusion;
  inclusion.success = status != receipt.result.end() && *status == "0x1";
  blockOf(receipt.result, inclusion);
  inclusion.transactionHash = txHash;
  const auto gasUsed = quantityOf(receipt.result, "gasUsed");
  const auto price = quantityOf(receipt.result, "effectiveGasPrice");
  try {
    // Both factors are needed: 21,000 gas at 1,000,000,000 wei makes 21,000,000,000,000 wei. An
    // overflow leaves only the fee unset; success and block are still returned.
    if (gasUsed && price) inclusion.feeCharged = *gasUsed * *price;
  } catch (const std::overflow_error&) {
    // No real receipt says so: the fee is not known.
  }
  co_return inclusion;
}

}  // namespace varkesto::chain
