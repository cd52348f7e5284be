/*
 * Turns a filled Transaction into the digest to sign and into the signed raw bytes. Both paths
 * start from unsignedFields(), so what is signed and what is sent agree field by field; the type
 * then decides what is appended and whether typed() puts the type byte in front.
 */
#include "chain/transaction.hpp"

#include <vector>

#include "chain/rlp.hpp"
#include "wallet/address.hpp"
#include "wallet/keccak.hpp"

namespace varkesto::chain {
namespace {

// The fields both forms share, in the order each form lists them.
std::vector<wallet::Bytes> unsignedFields(const Transaction& tx) {
  auto to = wallet::addressBytes(tx.to);
  if (tx.type == Transaction::Type::Eip1559)
    return {rlp::encodeUint(tx.chainId),
            rlp::encodeUint(tx.nonce),
            rlp::encodeUint(tx.maxPriorityFeePerGas),
            rlp::encodeUint(tx.maxFeePerGas),
            rlp::encodeUint(tx.gasLimit),
            rlp::encodeBytes(to),
            rlp::encodeUint(tx.value),
            rlp::encodeBytes(tx.data),
            rlp::encodeList({})};
  return {rlp::encodeUint(tx.nonce), rlp::encodeUint(tx.gasPrice), rlp::encodeUint(tx.gasLimit),
          rlp::encodeBytes(to),      rlp::encodeUint(tx.value),    rlp::encodeBytes(tx.data)};
}

wallet::Bytes typed(const wallet::Bytes& list) {
  wallet::Bytes out;
  out.reserve(list.size() + 1);
  out.push_back(0x02);  // EIP-2718 type byte of an EIP-1559 transaction
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

// As an integer, r or s loses its leading zero bytes in encodeUint; encoded as a plain 32-byte
// string it would keep them.
wallet::Uint256 scalar(const std::array<std::uint8_t, 32>& bytes) {
  wallet::Uint256 value = 0;
  for (auto b : bytes) value = (value << 8) | b;
  return value;
}

}  // namespace

wallet::Hash32 signingHash(const Transaction& tx) {
  auto fields = unsignedFields(tx);
  if (tx.type == Transaction::Type::Eip1559)
    return wallet::keccak256(typed(rlp::encodeList(fields)));
  // Legacy fields carry no chain id of their own, so it is added for the digest alone, followed by
  // two zeros.
  fields.push_back(rlp::encodeUint(tx.chainId));
  fields.push_back(rlp::encodeUint(0));
  fields.push_back(rlp::encodeUint(0));
  return wallet::keccak256(rlp::encodeList(fields));
}

wallet::Bytes signTransaction(const Transaction& tx, const wallet::PrivateKey& key) {
  auto signature = wallet::signDigest(key, signingHash(tx));
  // Built afresh, because the signature takes the place of the digest's chain id and zeros.
  auto fields = unsignedFields(tx);
  // On chain 1 with recovery id 0, a legacy v is 1 * 2 + 35 + 0 = 37. Uint256 keeps a large chain
  // id from overflowing 64 bits.
  wallet::Uint256 v = tx.type == Transaction::Type::Eip1559
                          ? wallet::Uint256(signature.recoveryId)
                          : wallet::Uint256(tx.chainId) * 2 + 35 + signature.recoveryId;
  fields.push_back(rlp::encodeUint(v));
  fields.push_back(rlp::encodeUint(scalar(signature.r)));
  fields.push_back(rlp::encodeUint(scalar(signature.s)));
  auto list = rlp::encodeList(fields);
  return tx.type == Transaction::Type::Eip1559 ? typed(list) : list;
}

}  // namespace varkesto::chain
