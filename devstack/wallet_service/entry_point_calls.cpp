#include "devstack/wallet_service/entry_point_calls.hpp"

#include "devstack/wallet_service/service_store.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::devstack {
namespace {

using wallet::AbiType;
using wallet::Bytes;

// keccak256("UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)")
constexpr std::string_view kUserOperationEvent =
    "0x49628fd1471006c1482da88028e9ce4dbb080b815c9b0344d39e5a8e6ec1419f";
// keccak256("UserOperationRevertReason(bytes32,address,uint256,bytes)")
constexpr std::string_view kUserOperationRevertReason =
    "0x1c4fada7374c0a9ee8841fc38afe82932dc0f8e69012e927f061a8bae611a201";
constexpr std::string_view kFailedOp = "0x220266b6";     // FailedOp(uint256,string)
constexpr std::string_view kErrorString = "0x08c379a0";  // Error(string)

std::string textMember(const nlohmann::json& wire, const char* name) {
  auto it = wire.find(name);
  if (it == wire.end() || !it->is_string()) {
    throw UserOpFormatError(std::string("userOp.") + name + " is missing or malformed");
  }
  return it->get<std::string>();
}

wallet::Uint256 quantity(const nlohmann::json& wire, const char* name) {
  try {
    return wallet::parseQuantity(textMember(wire, name));
  } catch (const wallet::WalletError&) {
    throw UserOpFormatError(std::string("userOp.") + name + " is missing or malformed");
  }
}

Bytes bytes(const nlohmann::json& wire, const char* name) {
  try {
    return wallet::hexToBytes(textMember(wire, name));
  } catch (const wallet::WalletError&) {
    throw UserOpFormatError(std::string("userOp.") + name + " is missing or malformed");
  }
}

// The ABI value at word `index` of `data` (after its 4-byte selector) read as a string offset.
std::optional<std::string> abiString(const Bytes& data, size_t headWord) {
  auto word = [&](size_t at) -> std::optional<size_t> {
    if (at + 32 > data.size()) return std::nullopt;
    for (size_t i = at; i < at + 24; ++i) {
      if (data[i] != 0) return std::nullopt;
    }
    size_t v = 0;
    for (size_t i = at + 24; i < at + 32; ++i) v = (v << 8) | data[i];
    return v;
  };
  auto offset = word(4 + headWord * 32);
  if (!offset) return std::nullopt;
  auto length = word(4 + *offset);
  if (!length || 4 + *offset + 32 + *length > data.size()) return std::nullopt;
  auto begin = data.begin() + static_cast<long>(4 + *offset + 32);
  return std::string(begin, begin + static_cast<long>(*length));
}

}  // namespace

BundledUserOp parseWireUserOp(const nlohmann::json& wire) {
  if (!wire.is_object()) throw UserOpFormatError("userOp is missing or malformed");
  std::string sender = textMember(wire, "sender");
  if (!wallet::isAddress(addressKey(sender))) {
    throw UserOpFormatError("userOp.sender is missing or malformed");
  }
  return {.sender = addressKey(sender),
          .nonce = quantity(wire, "nonce"),
          .initCode = bytes(wire, "initCode"),
          .callData = bytes(wire, "callData"),
          .callGasLimit = quantity(wire, "callGasLimit"),
          .verificationGasLimit = quantity(wire, "verificationGasLimit"),
          .preVerificationGas = quantity(wire, "preVerificationGas"),
          .maxFeePerGas = quantity(wire, "maxFeePerGas"),
          .maxPriorityFeePerGas = quantity(wire, "maxPriorityFeePerGas"),
          .paymasterAndData = bytes(wire, "paymasterAndData"),
          .signature = bytes(wire, "signature")};
}

std::string encodeHandleOps(const BundledUserOp& op, std::string_view beneficiary) {
  // A struct encodes as the tuple of its fields; handleOps(UserOperation[],address) wraps it as
  // (offset of the array, beneficiary), then the array: length 1, offset of element 0, the op.
  Bytes tuple =
      wallet::abiEncode({AbiType::Address, AbiType::Uint256, AbiType::Bytes, AbiType::Bytes,
                         AbiType::Uint256, AbiType::Uint256, AbiType::Uint256, AbiType::Uint256,
                         AbiType::Uint256, AbiType::Bytes, AbiType::Bytes},
                        {op.sender, op.nonce, op.initCode, op.callData, op.callGasLimit,
                         op.verificationGasLimit, op.preVerificationGas, op.maxFeePerGas,
                         op.maxPriorityFeePerGas, op.paymasterAndData, op.signature});
  Bytes head = wallet::abiEncode(
      {AbiType::Uint256, AbiType::Address, AbiType::Uint256, AbiType::Uint256},
      {wallet::Uint256(0x40), addressKey(beneficiary), wallet::Uint256(1), wallet::Uint256(0x20)});
  head.insert(head.end(), tuple.begin(), tuple.end());
  return "0x1fad948c" + wallet::bytesToHex(head).substr(2);
}

std::string revertReason(std::string_view dataHex) {
  if (!wallet::isHex(dataHex) || dataHex.size() % 2 != 0) return std::string(dataHex);
  Bytes data = wallet::hexToBytes(dataHex);
  std::optional<std::string> text;
  if (dataHex.substr(0, 10) == kFailedOp) text = abiString(data, 1);
  if (dataHex.substr(0, 10) == kErrorString) text = abiString(data, 0);
  return text ? *text : std::string(dataHex);
}

std::optional<UserOpOutcome> findUserOpOutcome(const nlohmann::json& receipt,
                                               std::string_view sender) {
  std::string senderTopic = "0x000000000000000000000000" + addressKey(sender).substr(2);
  std::optional<UserOpOutcome> outcome;
  for (const auto& log : receipt.value("logs", nlohmann::json::array())) {
    const auto& topics = log.value("topics", nlohmann::json::array());
    if (topics.size() < 3 || addressKey(topics[2].get<std::string>()) != senderTopic) continue;
    std::string topic = topics[0].get<std::string>();
    std::string data = log.value("data", "0x");
    if (topic == kUserOperationEvent && data.size() >= 2 + 128) {
      // data: nonce, success, actualGasCost, actualGasUsed
      outcome = UserOpOutcome{.userOpHash = topics[1].get<std::string>(),
                              .success = wallet::parseQuantity("0x" + data.substr(66, 64)) == 1,
                              .revertReason = outcome ? outcome->revertReason : ""};
    } else if (topic == kUserOperationRevertReason) {
      // data: nonce, offset of revertReason, its length, its bytes
      Bytes raw = wallet::hexToBytes(data);
      raw.insert(raw.begin(), 4, 0);  // abiString reads after a selector
      auto inner = abiString(raw, 1);
      std::string reason =
          inner ? revertReason(wallet::bytesToHex(Bytes(inner->begin(), inner->end()))) : data;
      if (!outcome) outcome = UserOpOutcome{.userOpHash = topics[1].get<std::string>()};
      outcome->revertReason = reason;
    }
  }
  return outcome;
}

}  // namespace varkesto::devstack
