/*
 * Prices an operation by its packed bytes, then adds a margin and a floor. Gas limits, fees and
 * signature are replaced by placeholders, so the result can be computed before they are set;
 * sender, nonce, initCode, callData and paymasterAndData must already be final.
 */
#include "wallet/pre_verification_gas.hpp"

#include <algorithm>
#include <limits>

#include "wallet/abi.hpp"
#include "wallet/hex.hpp"

namespace varkesto::wallet {
namespace {

constexpr std::uint64_t kBundleTransactionGas = 21000;
constexpr std::uint64_t kPerOperationGas = 18300;
constexpr std::uint64_t kPerWordGas = 4;
constexpr std::uint64_t kZeroByteGas = 4;
constexpr std::uint64_t kNonZeroByteGas = 16;

Bytes bytesOf(const std::string& hex) {
  return hex.empty() ? Bytes{} : hexToBytes(hex);
}

}  // namespace

Uint256 standardPreVerificationGas(const UserOperation& op, std::size_t signatureBytes) {
  using T = AbiType;
  // Packed, a 128-bit maximum has 16 zero and 16 non-zero bytes and costs 64 + 256 = 320 gas.
  const Uint256 max128 = (Uint256(1) << 128) - 1;
  const Uint256 max256 = std::numeric_limits<Uint256>::max();
  Bytes packed = abiEncode(
      {T::Address, T::Uint256, T::Bytes, T::Bytes, T::Uint256, T::Uint256, T::Uint256, T::Uint256,
       T::Uint256, T::Bytes, T::Bytes},
      {op.sender, op.nonce, bytesOf(op.initCode), bytesOf(op.callData), max128, max128, max256,
       max128, max128, bytesOf(op.paymasterAndData), Bytes(signatureBytes, 0xff)});
  std::uint64_t calldata = 0;
  for (std::uint8_t byte : packed) calldata += byte == 0 ? kZeroByteGas : kNonZeroByteGas;
  // Rounds up to whole words: 33 bytes count as 2.
  const std::uint64_t words = (packed.size() + 31) / 32;
  return Uint256(calldata + kBundleTransactionGas + kPerOperationGas + kPerWordGas * words);
}

Uint256 chosenPreVerificationGas(const UserOperation& op) {
  Uint256 standard = standardPreVerificationGas(op);
  // 60000 becomes 66000, while 45000 becomes 49500 and is lifted to 50000.
  return std::max(Uint256(kMinPreVerificationGas), standard + standard / 10);
}

}  // namespace varkesto::wallet
