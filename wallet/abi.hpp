#pragma once
// Solidity contract ABI encoding of the few types the wallet sends.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wallet/hex.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::wallet {

enum class AbiType {
  Address,
  Uint256,
  Bool,
  Bytes32,
  Bytes,
  AddressArray,  ///< address[]
  Uint256Array,  ///< uint256[]
  BytesArray,    ///< bytes[]
  UserOpArray,   ///< the EntryPoint v0.6 UserOperation tuple, as handleOps takes it: tuple[]
};

/// One element of a tuple array: the tuple's own abiEncode (its heads, then its tails).
struct AbiTuple {
  Bytes encoded;
  bool operator==(const AbiTuple&) const = default;
};

/// One value: address text, an integer, a flag, bytes (for bytes32 and bytes), or the elements
/// of an array (address texts, integers, bytes, encoded tuples).
using AbiValue = std::variant<std::string, Uint256, bool, Bytes, std::vector<std::string>,
                              std::vector<Uint256>, std::vector<Bytes>, std::vector<AbiTuple>>;

/// A function as the program declares it: name and input types.
struct AbiFunction {
  std::string name;
  std::vector<AbiType> inputs;
};

/// The canonical type name: "address", "uint256", "bool", "bytes32", "bytes", "address[]",
/// "uint256[]", "bytes[]", and for UserOpArray
/// "(address,uint256,bytes,bytes,uint256,uint256,uint256,uint256,uint256,bytes,bytes)[]".
std::string_view abiTypeName(AbiType type);

/// The tuple encoding of the values (heads, then the tails of dynamic values); an array's tail is
/// its element count, then its elements encoded as one tuple. Fails with
/// WalletError: "Address "{address}" is invalid." for an address failing isAddress,
/// "bytes32 value must be exactly 32 bytes, got {n}", or "ABI value does not match type {type}"
/// and "ABI got {n} values for {m} types" on misuse.
Bytes abiEncode(const std::vector<AbiType>& types, const std::vector<AbiValue>& values);

/// "name(type,type)" without blanks or parameter names.
std::string canonicalSignature(const AbiFunction& function);

/// The first 4 bytes of Keccak-256 of the canonical signature.
std::array<std::uint8_t, 4> functionSelector(std::string_view signature);

/// The selector followed by abiEncode of the arguments, as hex text; fails as abiEncode.
std::string encodeFunctionCall(const AbiFunction& function, const std::vector<AbiValue>& args);

/// The functions the program declares (smart account, ERC-20, EntryPoint).
namespace abi {
extern const AbiFunction execute;       // execute(address,uint256,bytes)
extern const AbiFunction executeBatch;  // executeBatch(address[],uint256[],bytes[])
extern const AbiFunction handleOps;     // handleOps(UserOperation[],address), EntryPoint v0.6
extern const AbiFunction rotateShardA;  // rotateShardA(address)
extern const AbiFunction rotateShardC;  // rotateShardC(address)
extern const AbiFunction isOwner;       // isOwner(address)
extern const AbiFunction transfer;      // transfer(address,uint256)
extern const AbiFunction balanceOf;     // balanceOf(address)
extern const AbiFunction withdrawTo;    // withdrawTo(address,uint256), EntryPoint deposits
}  // namespace abi

}  // namespace varkesto::wallet
