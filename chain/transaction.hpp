#pragma once
// Plain Ethereum transactions as the direct sender signs them: EIP-1559 (type 2) and legacy
// EIP-155, RLP-encoded.
#include <cstdint>
#include <string>

#include "wallet/hex.hpp"
#include "wallet/private_key.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain {

/// A transaction with every field filled. The access list is always empty.
struct Transaction {
  enum class Type { Legacy, Eip1559 };
  Type type = Type::Eip1559;
  std::uint64_t chainId = 0;
  wallet::Uint256 nonce = 0;
  wallet::Uint256 gasLimit = 0;
  wallet::Uint256 maxFeePerGas = 0;          ///< type 2 only
  wallet::Uint256 maxPriorityFeePerGas = 0;  ///< type 2 only
  wallet::Uint256 gasPrice = 0;              ///< legacy only
  std::string to{};                          ///< an address passing isAddress
  wallet::Uint256 value = 0;
  wallet::Bytes data{};
};

/// The digest the sender signs: Keccak-256 of 0x02 || rlp([chainId, nonce, priority fee, fee cap,
/// gas, to, value, data, []]) (EIP-1559), or of rlp([nonce, gasPrice, gas, to, value, data,
/// chainId, 0, 0]) (EIP-155). Fails with WalletError "Address "{to}" is invalid.".
wallet::Hash32 signingHash(const Transaction& tx);

/// The signed transaction bytes, ready for "eth_sendRawTransaction": type 2 appends y-parity, r
/// and s; legacy uses v = chainId * 2 + 35 + recovery id (EIP-155). Deterministic (RFC 6979):
/// the same key and fields give the same bytes.
wallet::Bytes signTransaction(const Transaction& tx, const wallet::PrivateKey& key);

}  // namespace varkesto::chain
