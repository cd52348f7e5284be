/*
 * Checks transaction hashing and signing against fixed bytes. The expected values are written out
 * by hand or come from a published example, so a change in field order or integer encoding shows
 * up as a mismatch. Signing is also checked for repeatability, and a malformed recipient for
 * refusal.
 */
#include "chain/transaction.hpp"

#include <gtest/gtest.h>

#include "wallet/keccak.hpp"

namespace varkesto::chain {
namespace {

using wallet::Uint256;

std::string repeat(std::string_view unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// The example of EIP-155: nonce 9, 20 gwei, 21000 gas, to 0x3535..35, 1 ether, chain id 1,
// key 0x4646..46.
TEST(transaction, signs_the_eip155_example) {
  auto key = wallet::PrivateKey::fromHex("0x" + repeat("46", 32));
  Transaction tx{.type = Transaction::Type::Legacy,
                 .chainId = 1,
                 .nonce = 9,
                 .gasLimit = 21000,
                 .gasPrice = Uint256(20000000000ULL),
                 .to = "0x" + repeat("35", 20),
                 .value = Uint256("1000000000000000000")};
  EXPECT_EQ(wallet::bytesToHex(signingHash(tx)),
            "0xdaf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  // The recovery value is the 0x25 before the first a0: 37 = 35 + 2 * 1 + 0, so chain id 1 is
  // bound into the signature.
  EXPECT_EQ(wallet::bytesToHex(signTransaction(tx, key)),
            "0xf86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400"
            "008025a028ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d899"
            "7f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
}

// Unsigned type 2 payload of EIP-1559 laid out by hand: 0x02 || rlp([4663, 0, 1, 2, 21000,
// to, 0, 0x, []]), 33 bytes of payload.
TEST(transaction, hashes_the_eip1559_payload_fields_in_order) {
  // No type is given, so this also relies on the default being the type 2 form.
  Transaction tx{.chainId = 4663,
                 .gasLimit = 21000,
                 .maxFeePerGas = 2,
                 .maxPriorityFeePerGas = 1,
                 .to = "0x" + repeat("35", 20)};
  // The list header e1 is 0xc0 + 33. Then 821237 is 4663, 80 a zero nonce, 825208 is 21000, 94
  // introduces 20 address bytes, and c0 is the empty access list.
  wallet::Bytes payload =
      wallet::hexToBytes("0x02e182123780010282520894" + repeat("35", 20) + "8080c0");
  EXPECT_EQ(signingHash(tx), wallet::keccak256(payload));
}

TEST(transaction, same_key_and_fields_give_the_same_bytes) {
  auto key = wallet::PrivateKey::fromHex("0x" + repeat("46", 32));
  Transaction tx{.chainId = 4663,
                 .nonce = 3,
                 .gasLimit = 60000,
                 .maxFeePerGas = 1200,
                 .maxPriorityFeePerGas = 7,
                 .to = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168",
                 .data = wallet::hexToBytes("0xa9059cbb")};
  auto first = signTransaction(tx, key);
  // Holds only while the signature nonce is derived from key and message rather than drawn at
  // random.
  EXPECT_EQ(first, signTransaction(tx, key));
  EXPECT_EQ(first[0], 0x02);
  tx.nonce = 4;
  EXPECT_NE(first, signTransaction(tx, key));
}

TEST(transaction, refuses_a_bad_recipient) {
  Transaction tx{.chainId = 4663, .to = "0x1234"};
  // Two bytes are no address; hashing must throw rather than encode a short field.
  EXPECT_THROW(signingHash(tx), std::runtime_error);
}

}  // namespace
}  // namespace varkesto::chain
