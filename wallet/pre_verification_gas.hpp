#pragma once
// preVerificationGas: the gas a bundler spends on an operation that no limit of the operation
// measures (its calldata in the bundle, its share of the bundle transaction).
#include <cstddef>

#include "wallet/uint256.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::wallet {

/// The least preVerificationGas the wallet ever sends.
inline constexpr std::uint64_t kMinPreVerificationGas = 50000;
/// The signature every operation carries: two 65-byte signatures joined.
inline constexpr std::size_t kSignatureBytes = 130;

/// The standard ERC-4337 calculation for `op` as one operation in a bundle of one: 16 gas per
/// non-zero and 4 per zero byte of the ABI-packed operation, 4 per packed word, 18,300 per
/// operation and the 21,000 of the bundle transaction. The limits and fees are packed as their
/// largest values and the signature as `signatureBytes` non-zero bytes, so the value holds for
/// whatever the operation is signed and priced with.
Uint256 standardPreVerificationGas(const UserOperation& op,
                                   std::size_t signatureBytes = kSignatureBytes);

/// What the wallet sends: the standard calculation with a tenth on top (a bundler's own model
/// differs a little), never below kMinPreVerificationGas.
Uint256 chosenPreVerificationGas(const UserOperation& op);

}  // namespace varkesto::wallet
