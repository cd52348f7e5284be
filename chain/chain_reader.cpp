/*
 * Builds JSON-RPC parameters, awaits the transport and turns the JSON answer into a checked C++
 * value. Contract reads encode their call data and go through readUint256, which cuts the first
 * word out of an eth_call result; gas and fee answers go through quantityResult. A result of the
 * wrong shape becomes ChainError Invalid with the request attached, while errors of the transport
 * pass through untouched. The reader keeps nothing between calls but the transport reference, so
 * two reads in a row may see different blocks.
 */
#include "chain/chain_reader.hpp"

#include <algorithm>
#include <limits>

#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::chain {
namespace {

// The latest blocks and, last in the answer, the next one: a bundler judges by the base fee it
// last read, which trails a falling fee (on the dev stack by more than the four blocks tried).
constexpr int kFeeHistoryBlocks = 20;

// Appends the request that led to the answer, so the message shows both what came back and what
// was asked.
ChainError invalidResult(const RpcResult& answer, const std::string& why) {
  return ChainError(ChainError::Kind::Invalid, why + " Request body: " + answer.request);
}

}  // namespace

void requireAddress(const std::string& address) {
  if (!wallet::isAddress(address))
    throw ChainError(ChainError::Kind::Invalid, "Address \"" + address + "\" is invalid.");
}

// A result that is not a string skips the parse, and a string that does not parse has its
// WalletError swallowed here. Both reach the one throw at the end, so callers see a ChainError in
// either case.
wallet::Uint256 quantityResult(const RpcResult& answer) {
  try {
    if (answer.result.is_string()) return wallet::parseQuantity(answer.result.get<std::string>());
  } catch (const wallet::WalletError&) {
  }
  throw invalidResult(answer, "Invalid quantity in result: " + answer.result.dump() + ".");
}

platform::Task<wallet::Uint256> ChainReader::getBalance(std::string address) {
  Json params = Json::array({address, "latest"});  // outside the co_await, see rpc_transport.cpp
  co_return quantityResult(co_await transport_.request("eth_getBalance", std::move(params)));
}

namespace {

// The value must already be known to be a string. Failures are WalletErrors, which blockNumber and
// blockTime catch and replace with their own ChainError.
std::uint64_t smallQuantity(const Json& value) {
  auto q = wallet::parseQuantity(value.get<std::string>());
  // Compared while still 256 bits wide: 0x10000000000000000 (2^64) is one past the largest uint64
  // and is refused here instead of being narrowed to another number.
  if (q > std::numeric_limits<std::uint64_t>::max())
    throw wallet::WalletError("Quantity out of range");
  return q.convert_to<std::uint64_t>();
}

}  // namespace

platform::Task<std::uint64_t> ChainReader::blockNumber() {
  RpcResult answer = co_await transport_.request("eth_blockNumber", Json::array());
  try {
    if (answer.result.is_string()) co_return smallQuantity(answer.result);
  } catch (const wallet::WalletError&) {
  }
  throw invalidResult(answer, "Invalid quantity in result: " + answer.result.dump() + ".");
}

platform::Task<std::uint64_t> ChainReader::blockTime(std::uint64_t block) {
  Json params = Json::array({wallet::toQuantity(wallet::Uint256(block)), false});
  RpcResult answer = co_await transport_.request("eth_getBlockByNumber", std::move(params));
  try {
    // The order of the tests matters: the key is looked up only in an object that has it. A null
    // result, the usual answer for an unknown block, fails the first test and ends in the throw
    // below.
    if (answer.result.is_object() && answer.result.contains("timestamp") &&
        answer.result["timestamp"].is_string())
      co_return smallQuantity(answer.result["timestamp"]);
  } catch (const wallet::WalletError&) {
  }
  throw invalidResult(answer, "Invalid block in result: " + answer.result.dump() + ".");
}

platform::Task<Json> ChainReader::getLogs(Json filter) {
  Json params = Json::array({std::move(filter)});
  RpcResult answer = co_await transport_.request("eth_getLogs", std::move(params));
  if (!answer.result.is_array())
    throw invalidResult(answer, "Invalid logs in result: " + answer.result.dump() + ".");
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the whole log array would be copied.
  co_return std::move(answer.result);
}

platform::Task<bool> ChainReader::hasCode(std::string address) {
  Json params = Json::array({address, "latest"});
  RpcResult answer = co_await transport_.request("eth_getCode", std::move(params));
  if (!answer.result.is_string() || !wallet::isHex(answer.result.get<std::string>()))
    throw invalidResult(answer, "Invalid code in result: " + answer.result.dump() + ".");
  // "0x" alone is two characters and means no code; "0x60" is four, so anything longer than the
  // prefix counts as a contract.
  co_return answer.result.get<std::string>().size() > 2;
}

platform::Task<wallet::Uint256> ChainReader::readUint256(std::string to, std::string data) {
  Json call;
  call["data"] = data;
  call["to"] = to;
  Json params = Json::array({call, "latest"});
  RpcResult answer = co_await transport_.request("eth_call", std::move(params));
  const Json& result = answer.result;
  // Tested before decoding, so an empty return gets its own explanation and not the general
  // message about a missing word.
  if (result == "0x")
    throw invalidResult(answer, "The call to " + to +
                                    " returned no data (\"0x\"): no contract at that address, or "
                                    "no return value.");
  wallet::Bytes bytes;
  try {
    if (result.is_string()) bytes = wallet::hexToBytes(result.get<std::string>());
  } catch (const wallet::WalletError&) {
  }
  // bytes is still empty when the result was not a string or did not decode, so this one length
  // test covers those cases and short results alike.
  if (bytes.size() < 32)
    throw invalidResult(answer,
                        "The call to " + to + " returned no 32-byte word: " + result.dump() + ".");
  wallet::Uint256 value = 0;
  // Big-endian: each step shifts the earlier bytes up by eight bits and adds the next one, so a
  // word ending in 01 02 with zeros before it gives 1 * 256 + 2 = 258. Bytes after the first 32
  // are ignored.
  for (std::size_t i = 0; i < 32; ++i) value = (value << 8) | bytes[i];
  co_return value;
}

platform::Task<wallet::Uint256> ChainReader::readBalanceOf(std::string contract,
                                                           std::string owner) {
  std::string data = wallet::encodeFunctionCall(wallet::abi::balanceOf, {owner});
  co_return co_await readUint256(std::move(contract), std::move(data));
}

platform::Task<wallet::Uint256> ChainReader::getNonce(std::string entryPoint, std::string sender,
                                                      wallet::Uint256 key) {
  // uint192 has the uint256 word layout; the key must fit its 192 bits.
  if ((key >> 192) != 0)
    throw ChainError(ChainError::Kind::Invalid, "Nonce key is wider than 192 bits.");
  wallet::Bytes args =
      wallet::abiEncode({wallet::AbiType::Address, wallet::AbiType::Uint256}, {sender, key});
  // The selector already carries the "0x", so the prefix of the encoded arguments is cut off. Two
  // 32-byte words follow the 4-byte selector: 68 bytes in all.
  std::string data =
      "0x35567e1a" + wallet::bytesToHex(args).substr(2);  // getNonce(address,uint192)
  co_return co_await readUint256(std::move(entryPoint), std::move(data));
}

platform::Task<wallet::NetworkFees> ChainReader::getNetworkFees() {
  Json historyParams = Json::array({kFeeHistoryBlocks, "latest", Json::array()});
  RpcResult history = co_await transport_.request("eth_feeHistory", std::move(historyParams));
  wallet::NetworkFees fees;
  // Points into history.result instead of copying it, so history must stay alive and unchanged
  // while baseFees is in use.
  const Json* baseFees = history.result.is_object() && history.result.contains("baseFeePerGas")
                             ? &history.result["baseFeePerGas"]
                             : nullptr;
  // Rejecting an empty array here is also what makes back() valid further down.
  if (!baseFees || !baseFees->is_array() || baseFees->empty())
    throw invalidResult(history, "No base fee in result: " + history.result.dump() + ".");
  for (const Json& fee : *baseFees) {
    // Each entry is wrapped as an answer of its own with the original request, so a bad entry is
    // reported like any other bad quantity. For entries 5, 9 and 7, baseFee becomes 9 and
    // nextBaseFee 7.
    fees.baseFee =
        std::max(fees.baseFee, quantityResult({.result = fee, .request = history.request}));
  }
  fees.nextBaseFee = quantityResult({.result = baseFees->back(), .request = history.request});
  fees.priorityFee = quantityResult(co_await transport_.request("eth_maxPriorityFeePerGas"));
  co_return fees;
}

platform::Task<wallet::Uint256> ChainReader::estimateGas(std::string account, std::string to,
                                                         wallet::Uint256 value) {
  requireAddress(account);
  requireAddress(to);
  Json call;
  call["from"] = account;
  call["to"] = to;
  call["value"] = wallet::toQuantity(value);
  Json params = Json::array({call});
  co_return quantityResult(co_await transport_.request("eth_estimateGas", std::move(params)));
}

platform::Task<wallet::Uint256> ChainReader::estimateTransferGas(std::string contract,
                                                                 std::string to,
                                                                 wallet::Uint256 amount,
                                                                 std::string account) {
  requireAddress(account);
  requireAddress(to);
  requireAddress(contract);
  Json call;
  // The recipient travels inside the call data; the "to" of the call is the token contract. "from"
  // has to be the holder, since an ERC-20 transfer moves the caller's tokens.
  call["data"] = wallet::encodeFunctionCall(wallet::abi::transfer, {to, amount});
  call["from"] = account;
  call["to"] = contract;
  Json params = Json::array({call});
  co_return quantityResult(co_await transport_.request("eth_estimateGas", std::move(params)));
}

// Facts of the account read from the chain itself.

platform::Task<std::string> ChainReader::readShardC(std::string account) {
  requireAddress(account);
  std::string data = wallet::bytesToHex(wallet::functionSelector("shardC()"));
  wallet::Uint256 word = co_await readUint256(std::move(account), std::move(data));
  // The word prints as "0x" and 64 digits. An address fills the low 20 bytes, so the prefix and
  // the 24 digits of the upper 12 bytes are skipped, leaving 40.
  std::string hex = wallet::bytesToHex(wallet::toWord(word)).substr(2 + 24);
  co_return wallet::checksumAddress("0x" + hex);
}

platform::Task<std::string> ChainReader::getCodeHash(std::string address) {
  requireAddress(address);
  Json params = Json::array({address, "latest"});
  RpcResult answer = co_await transport_.request("eth_getCode", std::move(params));
  if (!answer.result.is_string() || !wallet::isHex(answer.result.get<std::string>()))
    throw invalidResult(answer, "Invalid code in result: " + answer.result.dump() + ".");
  const std::string& code = answer.result.get_ref<const std::string&>();
  // Without this test, an address with no code would yield the hash of zero bytes, which looks
  // like any other code hash.
  if (code.size() <= 2)
    throw ChainError(ChainError::Kind::Invalid, "No contract is deployed at " + address + ".");
  // The hash covers the decoded bytes, not their hex text. The isHex test above comes before this
  // decoding.
  co_return wallet::bytesToHex(wallet::keccak256(wallet::hexToBytes(code)));
}

// withHandleOpsGas stores this estimate as the operation's callGasLimit before it computes
// preVerificationGas.
platform::Task<wallet::Uint256> ChainReader::estimateAccountCallGas(std::string entryPoint,
                                                                    std::string account,
                                                                    std::string callData) {
  requireAddress(entryPoint);
  requireAddress(account);
  Json call;
  call["data"] = callData;
  call["from"] = entryPoint;
  call["to"] = account;
  Json params = Json::array({call});
  co_return quantityResult(co_await transport_.request("eth_estimateGas", std::move(params)));
}

platform::Task<void> requireShardC(ChainReader& reader, std::string account, std::string shardC) {
  std::string onChain = co_await reader.readShardC(std::move(account));
  // readShardC returns a mixed-case checksum address, so both sides are lowered before comparing.
  // A failed read throws on the line above and is therefore not taken for a match.
  if (wallet::lowerCase(onChain) != wallet::lowerCase(shardC))
    throw ChainError(ChainError::Kind::Invalid, kNotShardC);
}

}  // namespace varkesto::chain
