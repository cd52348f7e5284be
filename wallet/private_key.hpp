#pragma once
// secp256k1 private keys, recoverable ECDSA (RFC 6979, low-S) and the one signing context.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "wallet/hex.hpp"
#include "wallet/secret.hpp"

typedef struct secp256k1_context_struct secp256k1_context;

namespace varkesto::wallet {

/// The process-wide libsecp256k1 context, randomised once from getrandom(2) on first use.
const secp256k1_context* secpContext();

/// Fills `out` from getrandom(2); fails with WalletError "Random source failed: {cause}".
void randomBytes(std::uint8_t* out, std::size_t size);

/// A secp256k1 scalar k, 1 <= k <= n - 1, held as 32 big-endian bytes that are wiped on
/// destruction. Has no printing operator.
class PrivateKey {
 public:
  /// Parses key text: its first two characters (the "0x") are dropped and the rest must be 64
  /// hex digits, else WalletError "invalid private key, expected hex or 32 bytes, got string";
  /// a value of 0 or n or more fails with "invalid private key, expected a value in the range
  /// 1 to n - 1 (n: the secp256k1 group order)".
  static PrivateKey fromHex(std::string_view text);
  /// A new key: 48 random bytes reduced to (x mod (n - 1)) + 1, without measurable bias.
  static PrivateKey generate();

  /// "0x" and 64 lower-case hex digits, as a secret.
  SecretText toHex() const;
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  /// The uncompressed SEC 1 public key, 65 bytes starting 0x04.
  std::array<std::uint8_t, 65> publicKey() const;

 private:
  PrivateKey() = default;
  SecretBytes32 bytes_;
};

/// A new private key as "0x" and 64 lower-case hex digits (66 characters even with leading
/// zero bytes): PrivateKey::generate() written out.
SecretText generatePrivateKey();

/// A recoverable ECDSA signature: r and s big-endian, recovery id 0 or 1.
struct RecoverableSignature {
  std::array<std::uint8_t, 32> r;
  std::array<std::uint8_t, 32> s;
  int recoveryId;
};

/// Signs a 32-byte digest as it is (no prefix, no further hashing): RFC 6979 nonce with no extra
/// entropy, low-S (libsecp256k1 always normalises s and the recovery id with it).
RecoverableSignature signDigest(const PrivateKey& key, const Hash32& digest);

/// The 65-byte Ethereum form r || s || v with v = 27 + recovery id.
std::array<std::uint8_t, 65> toRsv(const RecoverableSignature& signature);

/// The uncompressed public key that signed `digest`; fails with WalletError
/// "Invalid signature" when none can be recovered. For tests and tools.
std::array<std::uint8_t, 65> recoverPublicKey(const Hash32& digest,
                                              const std::array<std::uint8_t, 65>& rsv);

}  // namespace varkesto::wallet
