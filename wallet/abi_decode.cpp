/*
 * Reads ABI bytes back into typed values, treating the input as arbitrary. abiDecode gives each
 * type one head word; decodeOne reads static values there and follows an offset for dynamic ones.
 * Each step narrows the span it passes on, so nested offsets are relative to the enclosing tuple
 * or array, and the word reads go through wordAt for their bounds check. decodeFunctionCall adds
 * the selector check in front.
 */
#include "wallet/abi_decode.hpp"

#include <algorithm>
#include <string>

#include "wallet/address.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

using Data = std::span<const std::uint8_t>;

[[noreturn]] void malformed(const std::string& reason) {
  throw WalletError("ABI data is malformed: " + reason);
}

// The 32-byte word at `at`.
Data wordAt(Data data, std::size_t at) {
  // The first test must come first: with `at` past the end, the subtraction would wrap to a huge
  // number and pass.
  if (at > data.size() || data.size() - at < 32) malformed("a word lies past the end");
  return data.subspan(at, 32);
}

// A word read as an offset or a length: it must fit the data, so no later sum can overflow.
std::size_t sizeAt(Data data, std::size_t at) {
  const Data word = wordAt(data, at);
  // With the upper 24 bytes zero, the value fits the 64-bit integer built below.
  if (!std::all_of(word.begin(), word.begin() + 24, [](std::uint8_t b) { return b == 0; }))
    malformed("an offset or length exceeds the data");
  std::uint64_t value = 0;
  for (std::size_t i = 24; i < 32; ++i) value = (value << 8) | word[i];
  if (value > data.size()) malformed("an offset or length exceeds the data");
  return static_cast<std::size_t>(value);
}

Uint256 uintAt(Data data, std::size_t at) {
  // Big-endian: each step shifts the earlier bytes up by eight bits, and 32 bytes fill the 256
  // bits exactly.
  Uint256 value = 0;
  for (std::uint8_t b : wordAt(data, at)) value = (value << 8) | b;
  return value;
}

std::string addressAt(Data data, std::size_t at) {
  const Data word = wordAt(data, at);
  // An address uses only the last 20 bytes of its word; other bits set mean the word is something
  // else.
  if (!std::all_of(word.begin(), word.begin() + 12, [](std::uint8_t b) { return b == 0; }))
    malformed("an address has high bytes set");
  return checksumAddress(bytesToHex(word.subspan(12)));
}

// `data` from `offset`, the start of a dynamic value.
Data tailAt(Data data, std::size_t headAt) {
  // An offset equal to the data size is allowed and gives an empty tail, on which the next word
  // read fails.
  const std::size_t offset = sizeAt(data, headAt);
  return data.subspan(offset);
}

Bytes bytesIn(Data tail) {
  const std::size_t length = sizeAt(tail, 0);
  // sizeAt has already proved that 32 bytes exist, so the subtraction cannot wrap. Its own limit
  // still counts the length word: in a 64-byte tail a length of 40 passes there but fails here, as
  // only 32 bytes follow.
  if (tail.size() - 32 < length) malformed("bytes run past the end");
  const Data body = tail.subspan(32, length);
  return Bytes(body.begin(), body.end());
}

// The element count of an array tail and the data its element heads are relative to.
std::pair<std::size_t, Data> arrayIn(Data tail) {
  const std::size_t count = sizeAt(tail, 0);
  const Data elements = tail.subspan(32);
  // Each element needs at least one head word, so 128 bytes hold at most 4 elements. This bounds
  // the loops and their memory before a false count can drive them.
  if (count > elements.size() / 32) malformed("an array is longer than its data");
  return {count, elements};
}

AbiValue decodeOne(AbiType type, Data data, std::size_t headAt) {
  switch (type) {
    case AbiType::Address:
      return addressAt(data, headAt);
    case AbiType::Uint256:
      return uintAt(data, headAt);
    case AbiType::Bool: {
      const Uint256 flag = uintAt(data, headAt);
      // Only 0 and 1 are accepted, so a stray value is not quietly read as true.
      if (flag > 1) malformed("a bool is neither 0 nor 1");
      return AbiValue{std::in_place_type<bool>, flag == 1};
    }
    case AbiType::Bytes32: {
      const Data word = wordAt(data, headAt);
      // Gives the same variant alternative as `bytes`; the caller tells the two apart by the
      // requested type.
      return Bytes(word.begin(), word.end());
    }
    case AbiType::Bytes:
      return bytesIn(tailAt(data, headAt));
    case AbiType::AddressArray: {
      const auto [count, elements] = arrayIn(tailAt(data, headAt));
      std::vector<std::string> out;
      for (std::size_t i = 0; i < count; ++i) out.push_back(addressAt(elements, 32 * i));
      return out;
    }
    case AbiType::Uint256Array: {
      const auto [count, elements] = arrayIn(tailAt(data, headAt));
      std::vector<Uint256> out;
      for (std::size_t i = 0; i < count; ++i) out.push_back(uintAt(elements, 32 * i));
      return out;
    }
    case AbiType::BytesArray: {
      const auto [count, elements] = arrayIn(tailAt(data, headAt));
      std::vector<Bytes> out;
      // Offsets count from `elements`, after the count word, matching what appendDynamicElements
      // writes.
      for (std::size_t i = 0; i < count; ++i) out.push_back(bytesIn(tailAt(elements, 32 * i)));
      return out;
    }
    case AbiType::UserOpArray: {
      const auto [count, elements] = arrayIn(tailAt(data, headAt));
      std::vector<AbiTuple> out;
      for (std::size_t i = 0; i < count; ++i) {
        const Data tuple = tailAt(elements, 32 * i);
        // The values are dropped; the call matters because it throws on a bad tuple. The recursion
        // goes one level deep, since the tuple's own types contain no arrays.
        abiDecode(userOpTupleTypes(), tuple);  // checked here so callers get sound elements
        // A tuple carries no length, so the copy runs to the end of the array data and may include
        // later elements.
        out.push_back(AbiTuple{Bytes(tuple.begin(), tuple.end())});
      }
      return out;
    }
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  malformed("an unknown type");
}

}  // namespace

std::vector<AbiValue> abiDecode(const std::vector<AbiType>& types, Data data) {
  std::vector<AbiValue> values;
  values.reserve(types.size());
  for (std::size_t i = 0; i < types.size(); ++i)
    values.push_back(decodeOne(types[i], data, 32 * i));
  return values;
}

// Building the signature allocates memory and may throw; the catch turns that into false, which
// noexcept requires.
bool isCallOf(const AbiFunction& function, Data data) noexcept {
  try {
    const auto selector = functionSelector(canonicalSignature(function));
    // The size test guards std::equal, which reads four bytes of `data` without a check of its
    // own.
    return data.size() >= 4 && std::equal(selector.begin(), selector.end(), data.begin());
  } catch (...) {
    return false;
  }
}

std::vector<AbiValue> decodeFunctionCall(const AbiFunction& function, Data data) {
  if (!isCallOf(function, data)) malformed("not a call of " + canonicalSignature(function));
  // isCallOf has proved at least four bytes, so the subspan is valid; a bare selector leaves empty
  // data, enough only for a function without inputs.
  return abiDecode(function.inputs, data.subspan(4));
}

// The order must match the tuple text in abiTypeName, or the selector and the decoded fields would
// disagree. The list is built on first use and lives until the program ends, so the reference
// stays valid.
const std::vector<AbiType>& userOpTupleTypes() {
  using T = AbiType;
  static const std::vector<AbiType> types{T::Address, T::Uint256, T::Bytes,   T::Bytes,
                                          T::Uint256, T::Uint256, T::Uint256, T::Uint256,
                                          T::Uint256, T::Bytes,   T::Bytes};
  return types;
}

}  // namespace varkesto::wallet
