/*
 * Checks the signing and key-keeping behaviour of ShardKey and the joining of two signatures by
 * ThresholdWallet. The first test proves a signature independently: it rebuilds the digest,
 * recovers the public key from digest and signature, and derives the address by hand to compare
 * with the shard's own. The refusal tests compare the full error text, so rewording a message in
 * the wallet code breaks them.
 */
#include "wallet/shard_key.hpp"

#include <gtest/gtest.h>

#include "wallet/address.hpp"
#include "wallet/keccak.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/private_key.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

const char kKey[] = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const char kHash[] = "0x1da44b586eb0729ff70a73c326926f6ed5a25f5b056e7f47fbc6e58d86871655";

TEST(shard_key, signs_the_eip191_digest_of_the_raw_hash_bytes) {
  auto shard = ShardKey::fromPrivateKey(kKey, "recovery");
  EXPECT_EQ(shard.role(), "recovery");
  EXPECT_EQ(shard.address(), "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23");
  const std::string sig = shard.signHash(kHash);
  // "0x" plus two digits for each of 65 bytes: 2 + 130 = 132.
  EXPECT_EQ(sig.size(), 132u);
  // Signing must be deterministic: the same key and hash give the same text again.
  EXPECT_EQ(sig, shard.signHash(kHash));
  std::string upper = kHash;
  // Starts at 2 so the prefix stays "0x"; "0X" is refused by the next test.
  for (std::size_t i = 2; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(shard.signHash(upper), sig);
  // The signer recovered from the prefixed digest of the 32 bytes is the shard's address.
  auto rsv = hexToBytes(sig);
  std::array<std::uint8_t, 65> raw;
  std::copy(rsv.begin(), rsv.end(), raw.begin());
  auto pub = recoverPublicKey(hashPersonalMessage(hexToHash32(kHash)), raw);
  // Drops the leading format byte, since the address hash covers X || Y only.
  auto h = keccak256(std::span(pub).subspan(1));
  AddressBytes a;
  std::copy(h.end() - 20, h.end(), a.begin());
  EXPECT_EQ(checksumAddress(a), shard.address());
}

TEST(shard_key, refuses_what_is_not_a_32_byte_hash) {
  auto shard = ShardKey::create();
  EXPECT_EQ(shard.role(), "device");
  const std::string digits(64, 'a');
  // The case ending in "g" has the right length and prefix, so only a check of each digit can
  // refuse it.
  for (const std::string& bad :
       {digits, "0X" + digits, "0x" + digits.substr(1), "0x" + digits + "a",
        "0x" + digits.substr(1) + "g", std::string()}) {
    try {
      shard.signHash(bad);
      ADD_FAILURE() << bad;
    } catch (const WalletError& e) {
      EXPECT_STREQ(e.what(), "Invalid hash: must be 0x-prefixed 32-byte hex");
    }
  }
}

TEST(shard_key, keeps_the_key_text_and_rebuilds_the_same_address) {
  auto created = ShardKey::create("device");
  EXPECT_EQ(created.privateKey().reveal().size(), 66u);
  auto again = ShardKey::fromPrivateKey(created.privateKey().reveal());
  EXPECT_EQ(again.address(), created.address());
  std::string upper(kKey);
  // Index 5 holds the digit 8, so this makes a different key whose text mixes an upper-case C with
  // lower-case letters.
  upper[5] = 'C';
  EXPECT_EQ(ShardKey::fromPrivateKey(upper).privateKey().reveal(), upper);  // not normalised
  EXPECT_THROW(ShardKey::fromPrivateKey("0x1234"), WalletError);
}

TEST(combine_signatures, joins_two_65_byte_signatures_in_the_given_order) {
  const std::string a(130, 'a'), b(130, 'B');
  // Either input may carry "0x", yet the result has just one prefix and keeps the letter case.
  EXPECT_EQ(ThresholdWallet::combineSignatures("0x" + a, b), "0x" + a + b);
  EXPECT_EQ(ThresholdWallet::combineSignatures(a, "0x" + b), "0x" + a + b);
  EXPECT_NE(ThresholdWallet::combineSignatures(a, b), ThresholdWallet::combineSignatures(b, a));
  // 64 bytes, 66 bytes and an empty text, each paired with a valid signature.
  for (const auto& [first, second] :
       {std::pair{std::string(128, 'a'), b}, std::pair{a, std::string(132, 'b')},
        std::pair{a, std::string()}}) {
    try {
      ThresholdWallet::combineSignatures(first, second);
      ADD_FAILURE();
    } catch (const WalletError& e) {
      EXPECT_STREQ(e.what(), "Both signatures must be exactly 65 bytes (130 hex chars)");
    }
  }
}

}  // namespace
}  // namespace varkesto::wallet
