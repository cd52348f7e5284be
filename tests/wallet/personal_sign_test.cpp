/*
 * Checks personal-message hashing and digest signing in three ways: against a published vector,
 * against a preimage built by hand, and over fresh random keys. Signatures are compared as 65
 * bytes, r then s then the recovery byte, and the public key recovered from them must lead back to
 * the signer's address.
 */
#include "wallet/personal_sign.hpp"

#include <gtest/gtest.h>

#include "wallet/address.hpp"
#include "wallet/keccak.hpp"
#include "wallet/private_key.hpp"

namespace varkesto::wallet {
namespace {

const char kKey[] = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// The first of the 65 bytes marks the key's format and is not hashed. Keccak-256 runs over the
// other 64, and the last 20 of its 32 bytes form the address.
std::string addressFromPublicKey(const std::array<std::uint8_t, 65>& pub) {
  auto hash = keccak256(std::span(pub).subspan(1));
  AddressBytes a;
  std::copy(hash.end() - 20, hash.end(), a.begin());
  return checksumAddress(a);
}

// The web3.js accounts.sign documentation example ("Some data" with this key).
TEST(personal_sign, published_vector) {
  const std::string msg = "Some data";
  Bytes bytes(msg.begin(), msg.end());
  EXPECT_EQ(bytesToHex(hashPersonalMessage(bytes)),
            "0x1da44b586eb0729ff70a73c326926f6ed5a25f5b056e7f47fbc6e58d86871655");
  EXPECT_EQ(signPersonalMessage(PrivateKey::fromHex(kKey), bytes),
            "0xb91467e570a6466aa9e9876cbcd013baba02900b8979d43fe208a4a4f339f5fd6007e74cd82e037b800"
            "186422fc2da167c747ef045e5d18a5f5d4300f8e1a0291c");
}

TEST(personal_sign, raw_32_bytes_differ_from_their_hex_text) {
  Hash32 hash = keccak256(Bytes{1, 2, 3});
  std::string text = bytesToHex(hash);
  // The same hash counts as 32 bytes when raw but 66 characters as 0x text, so both length and
  // content differ.
  EXPECT_NE(hashPersonalMessage(hash), hashPersonalMessage(Bytes(text.begin(), text.end())));
  // 0x19 + 24 prefix characters + "32" + 32 bytes: a 60-byte preimage.
  Bytes preimage = {0x19};
  std::string prefix = "Ethereum Signed Message:\n32";
  preimage.insert(preimage.end(), prefix.begin(), prefix.end());
  preimage.insert(preimage.end(), hash.begin(), hash.end());
  EXPECT_EQ(preimage.size(), 60u);
  EXPECT_EQ(hashPersonalMessage(hash), keccak256(preimage));
}

TEST(sign_digest, deterministic_low_s_and_recoverable) {
  // n / 2
  const Bytes halfOrder =
      hexToBytes("0x7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
  for (int i = 0; i < 64; ++i) {
    auto key = PrivateKey::generate();
    Hash32 digest = keccak256(Bytes{static_cast<std::uint8_t>(i)});
    auto first = toRsv(signDigest(key, digest));
    EXPECT_EQ(first, toRsv(signDigest(key, digest)));
    // Bytes 32 to 63 hold s. Comparing the vectors byte by byte orders them as big-endian numbers
    // because both are 32 long.
    EXPECT_LE(Bytes(first.begin() + 32, first.begin() + 64), halfOrder);
    EXPECT_TRUE(first[64] == 27 || first[64] == 28);
    EXPECT_EQ(recoverPublicKey(digest, first), key.publicKey());
    EXPECT_EQ(addressFromPublicKey(recoverPublicKey(digest, first)), addressOf(key));
  }
}

}  // namespace
}  // namespace varkesto::wallet
