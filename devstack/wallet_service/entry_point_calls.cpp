/*
 * Turns the JSON form of a user operation into typed fields, and revert data into readable text.
 * The first direction is strict: one missing or malformed member fails the whole operation with an
 * error that names it. The second is lenient: data that it can't decode comes back as it was
 * given. Neither keeps any state.
 */
#include "devstack/wallet_service/entry_point_calls.hpp"

#include "devstack/wallet_service/service_store.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::devstack {
namespace {

using wallet::Bytes;

constexpr std::string_view kFailedOp = "0x220266b6";     // FailedOp(uint256,string)
constexpr std::string_view kErrorString = "0x08c379a0";  // Error(string)

std::string textMember(const nlohmann::json& wire, const char* name) {
  auto it = wire.find(name);
  if (it == wire.end() || !it->is_string()) {
    throw UserOpFormatError(std::string("userOp.") + name + " is missing or malformed");
  }
  return it->get<std::string>();
}

// Only the WalletError of the parser is translated here; the UserOpFormatError of textMember
// passes through, already with the same wording.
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
  // Reads the 32-byte big-endian word at byte `at`. Its upper 24 bytes must be zero, so that the
  // value fits the 8 bytes gathered below.
  auto word = [&](size_t at) -> std::optional<size_t> {
    if (at + 32 > data.size()) return std::nullopt;
    for (size_t i = at; i < at + 24; ++i) {
      if (data[i] != 0) return std::nullopt;
    }
    size_t v = 0;
    for (size_t i = at + 24; i < at + 32; ++i) v = (v << 8) | data[i];
    return v;
  };
  // The offset counts from the end of the selector, so 4 is added each time. For FailedOp the head
  // word is at 4 + 32 = 36; if it holds 64, the length is at byte 68 and the text starts at byte
  // 100.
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
  // The braces evaluate in the order written, so with several bad members the first one in this
  // list is reported. Byte members must be present even when they are empty.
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

// The hex check comes first because hexToBytes throws on malformed text, and this function is
// meant to give such text back unchanged.
std::string revertReason(std::string_view dataHex) {
  if (!wallet::isHex(dataHex) || dataHex.size() % 2 != 0) return std::string(dataHex);
  Bytes data = wallet::hexToBytes(dataHex);
  std::optional<std::string> text;
  // FailedOp carries the operation's index in word 0 and the string offset in word 1; Error has
  // the offset in word 0.
  if (dataHex.substr(0, 10) == kFailedOp) text = abiString(data, 1);
  if (dataHex.substr(0, 10) == kErrorString) text = abiString(data, 0);
  // A decoded but empty reason is returned as empty text; only a failed decoding or another
  // selector gives the hex.
  return text ? *text : std::string(dataHex);
}

}  // namespace varkesto::devstack
