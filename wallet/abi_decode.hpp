#pragma once
// Reading ABI data the chain hands back (call inputs of past operations): every offset and length
// is checked against the data, so any bytes at all give values or a WalletError.
#include <span>
#include <vector>

#include "wallet/abi.hpp"

namespace varkesto::wallet {

/// The values of `types` read from tuple-encoded `data`, as abiEncode writes them: addresses in
/// EIP-55 form, integers, flags, bytes and arrays. A UserOpArray element is an AbiTuple whose
/// `encoded` runs from the element's start to the end of its array's data; read it with
/// abiDecode(userOpTupleTypes(), ...). Bytes past the values are ignored. Fails only with
/// WalletError "ABI data is malformed: {reason}".
std::vector<AbiValue> abiDecode(const std::vector<AbiType>& types,
                                std::span<const std::uint8_t> data);

/// The arguments of a call of `function`: the selector checked, then abiDecode of the rest.
/// Fails as abiDecode, and with "ABI data is malformed: not a call of {signature}".
std::vector<AbiValue> decodeFunctionCall(const AbiFunction& function,
                                         std::span<const std::uint8_t> data);

/// True when `data` starts with the selector of `function`. Never throws.
bool isCallOf(const AbiFunction& function, std::span<const std::uint8_t> data) noexcept;

/// The field types of the EntryPoint v0.6 UserOperation tuple, in order.
const std::vector<AbiType>& userOpTupleTypes();

}  // namespace varkesto::wallet
