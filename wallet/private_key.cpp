/*
 * Makes, parses and uses secp256k1 keys through libsecp256k1. fromHex and generate both end with a
 * scalar in range, so signing and public key derivation can pass the stored bytes straight to the
 * library. The library calls share the context from secpContext, which draws its seed from
 * randomBytes on first use. A signature goes from signDigest to toRsv, whose layout
 * recoverPublicKey reads back.
 */
#include "wallet/private_key.hpp"

#include <cerrno>
#include <cstring>

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sys/random.h>

#include <boost/multiprecision/cpp_int.hpp>

#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

using boost::multiprecision::uint512_t;

const char kMalformed[] = "invalid private key, expected hex or 32 bytes, got string";
const char kOutOfRange[] =
    "invalid private key, expected a value in the range 1 to n - 1 (n: the secp256k1 group "
    "order)";

// The group order n of secp256k1.
const uint512_t& groupOrder() {
  static const uint512_t n("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  return n;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const secp256k1_context* secpContext() {
  // The language runs this initialiser once even when threads race for it, and runs it again on
  // the next call if it throws. Randomising needs a mutable context, so it happens before the
  // pointer is shared as const.
  static secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    SecretBytes32 seed;
    randomBytes(seed.data(), seed.size());
    // Blinds the signing arithmetic against side channels.
    if (!secp256k1_context_randomize(c, seed.data())) throw WalletError("secp256k1 setup failed");
    return c;
  }();
  return ctx;
}

void randomBytes(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked for, so each round continues at `done`.
    ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything; ask again.
      if (errno == EINTR) continue;
      throw WalletError(std::string("Random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(got);
  }
}

PrivateKey PrivateKey::fromHex(std::string_view text) {
  // Text shorter than two characters becomes empty and fails the length check, where substr(2)
  // would throw std::out_of_range. The two dropped characters are not compared with "0x".
  std::string_view digits = text.size() >= 2 ? text.substr(2) : std::string_view{};
  if (digits.size() != 64) throw WalletError(kMalformed);
  PrivateKey key;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(digits[2 * i]), lo = nibble(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) throw WalletError(kMalformed);
    key.bytes_.data()[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // Needs all 32 bytes in place; it refuses zero and values from n upwards.
  if (!secp256k1_ec_seckey_verify(secpContext(), key.bytes_.data())) throw WalletError(kOutOfRange);
  return key;
}

PrivateKey PrivateKey::generate() {
  // 384 bits are 128 more than n has, which makes the bias of the modulo below negligible.
  std::array<std::uint8_t, 48> raw{};
  randomBytes(raw.data(), raw.size());
  // Fixed-size integers live on the stack only, so they can be wiped afterwards.
  uint512_t x = 0;
  boost::multiprecision::import_bits(x, raw.begin(), raw.end(), 8);
  // The remainder lies in 0 to n - 2, so adding 1 gives 1 to n - 1 and no range check or retry is
  // needed.
  uint512_t k = x % (groupOrder() - 1) + 1;
  PrivateKey key;
  // Takes the lowest byte of k each time and stores it from the end, which gives the big-endian
  // order the library expects.
  for (int i = 31; i >= 0; --i) {
    key.bytes_.data()[i] = static_cast<std::uint8_t>(k & 0xff);
    k >>= 8;
  }
  // raw and x each determine the key, so wiping k alone would not be enough.
  secureWipe(raw.data(), raw.size());
  secureWipe(&x, sizeof x);
  secureWipe(&k, sizeof k);
  return key;
}

SecretText generatePrivateKey() {
  return PrivateKey::generate().toHex();
}

SecretText PrivateKey::toHex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Starting with 66 zeros supplies the "0" of the prefix, and both digits of every byte are
  // written, so leading zeros stay.
  std::string text(66, '0');
  text[1] = 'x';
  for (std::size_t i = 0; i < 32; ++i) {
    text[2 + 2 * i] = kDigits[bytes_.data()[i] >> 4];
    text[3 + 2 * i] = kDigits[bytes_.data()[i] & 0xf];
  }
  SecretText secret(std::move(text));
  return secret;
}

std::array<std::uint8_t, 65> PrivateKey::publicKey() const {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(secpContext(), &pub, bytes_.data()))
    throw WalletError(kOutOfRange);
  std::array<std::uint8_t, 65> out{};
  // Passes the buffer size in and receives the number of bytes written.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secpContext(), out.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

RecoverableSignature signDigest(const PrivateKey& key, const Hash32& digest) {
  secp256k1_ecdsa_recoverable_signature sig;
  // No nonce function given: RFC 6979 with HMAC-SHA-256 and no extra entropy.
  if (!secp256k1_ecdsa_sign_recoverable(secpContext(), &sig, digest.data(), key.data(), nullptr,
                                        nullptr))
    throw WalletError("Signing failed");
  std::array<std::uint8_t, 64> compact{};
  RecoverableSignature out{};
  secp256k1_ecdsa_recoverable_signature_serialize_compact(secpContext(), compact.data(),
                                                          &out.recoveryId, &sig);
  // The compact form is r followed by s, 32 bytes each; the recovery id comes separately.
  std::copy(compact.begin(), compact.begin() + 32, out.r.begin());
  std::copy(compact.begin() + 32, compact.end(), out.s.begin());
  return out;
}

std::array<std::uint8_t, 65> toRsv(const RecoverableSignature& signature) {
  std::array<std::uint8_t, 65> out{};
  std::copy(signature.r.begin(), signature.r.end(), out.begin());
  std::copy(signature.s.begin(), signature.s.end(), out.begin() + 32);
  // Recovery id 0 gives 27 and 1 gives 28.
  out[64] = static_cast<std::uint8_t>(27 + signature.recoveryId);
  return out;
}

std::array<std::uint8_t, 65> recoverPublicKey(const Hash32& digest,
                                              const std::array<std::uint8_t, 65>& rsv) {
  secp256k1_ecdsa_recoverable_signature sig;
  secp256k1_pubkey pub;
  int recid = rsv[64] - 27;
  // The order matters: the library treats a recovery id outside 0 to 3 as a caller error and by
  // default aborts, so the range is tested before parsing. Recovery then needs the parsed
  // signature. A v of 0 or 1 is refused here.
  if (recid < 0 || recid > 3 ||
      !secp256k1_ecdsa_recoverable_signature_parse_compact(secpContext(), &sig, rsv.data(),
                                                           recid) ||
      !secp256k1_ecdsa_recover(secpContext(), &pub, &sig, digest.data()))
    throw WalletError("Invalid signature");
  std::array<std::uint8_t, 65> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secpContext(), out.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

}  // namespace varkesto::wallet
