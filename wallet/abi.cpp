/*
 * Turns typed values into contract ABI bytes and function calls into hex call data. abiEncode
 * walks types and values side by side: a static value fills its head word, while a dynamic one
 * leaves an offset in the head and its content in the tail. encodeFunctionCall puts the selector,
 * hashed from the type names, in front of that encoding. A value whose variant alternative does
 * not fit its type is refused before any result is returned.
 */
#include "wallet/abi.hpp"

#include <algorithm>

#include "wallet/address.hpp"
#include "wallet/keccak.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

using Word = std::array<std::uint8_t, 32>;

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

Word wordOf(std::size_t n) {
  return toWord(Uint256(n));
}

[[noreturn]] void mismatch(AbiType type) {
  throw WalletError("ABI value does not match type " + std::string(abiTypeName(type)));
}

// The alternative held by the variant must be exactly T; `type` serves only the error text. The
// reference points into `value`, so it lives no longer than that.
template <class T>
const T& as(const AbiValue& value, AbiType type) {
  const T* v = std::get_if<T>(&value);
  if (!v) mismatch(type);
  return *v;
}

// The one word of a static value.
Word staticWord(AbiType type, const AbiValue& value) {
  Word word{};
  switch (type) {
    case AbiType::Address: {
      auto bytes = addressBytes(as<std::string>(value, type));
      // Twelve zero bytes come first, so the 20 address bytes sit at the right end of the word, as
      // an integer would.
      std::copy(bytes.begin(), bytes.end(), word.begin() + 12);
      return word;
    }
    case AbiType::Uint256:
      return toWord(as<Uint256>(value, type));
    case AbiType::Bool:
      word[31] = as<bool>(value, type) ? 1 : 0;
      return word;
    case AbiType::Bytes32: {
      const auto& bytes = as<Bytes>(value, type);
      // A shorter value is refused rather than padded, since the padding would silently change
      // what is sent.
      if (bytes.size() != 32)
        throw WalletError("bytes32 value must be exactly 32 bytes, got " +
                          std::to_string(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), word.begin());
      return word;
    }
    default:
      break;
  }
  // Reached for dynamic types, which have no single-word form.
  mismatch(type);
}

// Whatever is not listed here counts as dynamic, so a new one-word type must be added both here
// and in staticWord.
bool isDynamic(AbiType type) {
  return type != AbiType::Address && type != AbiType::Uint256 && type != AbiType::Bool &&
         type != AbiType::Bytes32;
}

// Writes the length word, the data, then zeros up to the next word. The length word holds the
// unpadded size, which is how a reader tells data from padding.
void appendPadded(Bytes& out, std::span<const std::uint8_t> data) {
  append(out, wordOf(data.size()));
  append(out, data);
  // The outer remainder keeps full words from gaining another: 5 bytes get 27 zeros, while 32 or 0
  // bytes get none. The amount depends on `data` alone, not on what `out` already holds.
  out.resize(out.size() + (32 - data.size() % 32) % 32, 0);
}

// Dynamic elements as one tuple: their offsets from the first offset word, then their tails.
template <class T, class Tail>
void appendDynamicElements(Bytes& out, const std::vector<T>& elements, Tail tail) {
  Bytes tails;
  for (const auto& element : elements) {
    // Must run before tail() grows `tails`, because the offset marks where this element begins.
    // Two elements of 5 bytes each give 64, the size of both offset words, then 64 + 64 = 128.
    append(out, wordOf(32 * elements.size() + tails.size()));
    tail(tails, element);
  }
  append(out, tails);
}

// The tail of a dynamic value.
Bytes dynamicTail(AbiType type, const AbiValue& value) {
  Bytes out;
  switch (type) {
    case AbiType::Bytes:
      appendPadded(out, as<Bytes>(value, type));
      return out;
    case AbiType::AddressArray: {
      const auto& items = as<std::vector<std::string>>(value, type);
      append(out, wordOf(items.size()));
      // Static elements follow the count directly without offsets, and each address passes the
      // same check as a single one.
      for (const auto& item : items) append(out, staticWord(AbiType::Address, item));
      return out;
    }
    case AbiType::Uint256Array: {
      const auto& items = as<std::vector<Uint256>>(value, type);
      append(out, wordOf(items.size()));
      for (const auto& item : items) append(out, toWord(item));
      return out;
    }
    case AbiType::BytesArray: {
      const auto& items = as<std::vector<Bytes>>(value, type);
      append(out, wordOf(items.size()));
      appendDynamicElements(out, items, [](Bytes& t, const Bytes& b) { appendPadded(t, b); });
      return out;
    }
    case AbiType::UserOpArray: {
      const auto& items = as<std::vector<AbiTuple>>(value, type);
      append(out, wordOf(items.size()));
      // A tuple is copied as it stands with no length word, so `encoded` must already be a
      // complete tuple encoding.
      appendDynamicElements(out, items, [](Bytes& t, const AbiTuple& e) { append(t, e.encoded); });
      return out;
    }
    default:
      break;
  }
  mismatch(type);
}

}  // namespace

// These names are hashed into selectors, so changing even one character makes a call address a
// different function.
std::string_view abiTypeName(AbiType type) {
  switch (type) {
    case AbiType::Address:
      return "address";
    case AbiType::Uint256:
      return "uint256";
    case AbiType::Bool:
      return "bool";
    case AbiType::Bytes32:
      return "bytes32";
    case AbiType::Bytes:
      return "bytes";
    case AbiType::AddressArray:
      return "address[]";
    case AbiType::Uint256Array:
      return "uint256[]";
    case AbiType::BytesArray:
      return "bytes[]";
    case AbiType::UserOpArray:
      return "(address,uint256,bytes,bytes,uint256,uint256,uint256,uint256,uint256,bytes,bytes)[]";
  }
  return "?";
}

Bytes abiEncode(const std::vector<AbiType>& types, const std::vector<AbiValue>& values) {
  if (types.size() != values.size())
    throw WalletError("ABI got " + std::to_string(values.size()) + " values for " +
                      std::to_string(types.size()) + " types");
  Bytes head, tail;
  // Offsets count from the start of the encoding, so the first tail begins after all the heads.
  const std::size_t headSize = 32 * types.size();
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!isDynamic(types[i])) {
      append(head, staticWord(types[i], values[i]));
      continue;
    }
    // For execute(address,uint256,bytes) the third head holds 96 + 0 = 96. As in
    // appendDynamicElements, the offset has to be taken before the tail grows.
    append(head, wordOf(headSize + tail.size()));
    append(tail, dynamicTail(types[i], values[i]));
  }
  append(head, tail);
  return head;
}

std::string canonicalSignature(const AbiFunction& function) {
  std::string out = function.name + "(";
  for (std::size_t i = 0; i < function.inputs.size(); ++i) {
    if (i) out += ",";
    out += abiTypeName(function.inputs[i]);
  }
  return out + ")";
}

std::array<std::uint8_t, 4> functionSelector(std::string_view signature) {
  auto hash = keccak256(
      std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
  return {hash[0], hash[1], hash[2], hash[3]};
}

std::string encodeFunctionCall(const AbiFunction& function, const std::vector<AbiValue>& args) {
  auto selector = functionSelector(canonicalSignature(function));
  Bytes data(selector.begin(), selector.end());
  // Offsets inside the arguments count from the byte after the selector, so the arguments are
  // encoded on their own first.
  append(data, abiEncode(function.inputs, args));
  return bytesToHex(data);
}

namespace abi {
// A const at namespace scope is private to its source file unless declared extern first, so these
// definitions depend on the included header.
const AbiFunction execute{"execute", {AbiType::Address, AbiType::Uint256, AbiType::Bytes}};
const AbiFunction executeBatch{"executeBatch",
                               {AbiType::AddressArray, AbiType::Uint256Array, AbiType::BytesArray}};
const AbiFunction handleOps{"handleOps", {AbiType::UserOpArray, AbiType::Address}};
const AbiFunction rotateShardA{"rotateShardA", {AbiType::Address}};
const AbiFunction rotateShardC{"rotateShardC", {AbiType::Address}};
const AbiFunction isOwner{"isOwner", {AbiType::Address}};
const AbiFunction transfer{"transfer", {AbiType::Address, AbiType::Uint256}};
const AbiFunction balanceOf{"balanceOf", {AbiType::Address}};
const AbiFunction withdrawTo{"withdrawTo", {AbiType::Address, AbiType::Uint256}};
}  // namespace abi

}  // namespace varkesto::wallet
