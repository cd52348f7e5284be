/*
 * Keeps secrets as JSON text under two layers: Argon2id turns a password into a wrapping key,
 * which opens the data key, which in turn opens each sealed value. The wrapped text carries its
 * salt, nonce and costs in the clear, because unwrapping repeats the same derivation from them.
 * Readers bound sizes and costs before any cryptography. Wrapping and unwrapping, like sealing and
 * opening, must build identical associated data, so each pair shares one helper for it. Derived
 * keys and opened text sit in buffers that wipe themselves.
 */
#include "wallet/sealed_vault.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <sodium.h>

#include "platform/json_reading.hpp"

namespace varkesto::wallet {
namespace {

using Json = platform::Json;
using Bytes = std::vector<unsigned char>;

// Written into both JSON forms and both associated data strings. The readers accept exactly this
// number, so raising it shuts out texts stored earlier unless the old number is still handled in
// both places.
constexpr int kVersion = 1;
constexpr std::string_view kKdfName = "argon2id13";
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Associated data of the wrapped key: its own version and costs, so none of them can be changed
// without the unwrap failing.
constexpr std::string_view kWrapLabel = "varkesto wrapped data key";

void initSodium() {
  // Idempotent; fails only when no random source can be opened.
  if (sodium_init() < 0) throw VaultFormatError("libsodium could not start");
}

// A secret buffer that wipes itself: derived keys and opened plain text pass through it.
struct WipedBytes {
  explicit WipedBytes(std::size_t n) : bytes(n) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { secureWipe(bytes.data(), bytes.size()); }
  // Must keep its first size: a reallocation would free the old block without wiping it.
  Bytes bytes;
};

std::string base64(const unsigned char* data, std::size_t size) {
  // The encoded length counts a terminating NUL: a 24-byte nonce needs 33 characters, of which 32
  // remain after the trim.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Gives nullopt for anything but standard base64. A missing member arrives as a null Json and
// fails the string test. maxSize is only an upper limit; a caller that needs an exact length
// compares it afterwards.
std::optional<Bytes> fromBase64(const Json& value, std::size_t maxSize) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  Bytes out(text.size());
  std::size_t size = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so trailing junk is caught only by comparing that pointer with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || size > maxSize)
    return std::nullopt;
  out.resize(size);
  return out;
}

bool within(const KdfCost& cost) {
  const KdfCost low = minimumKdfCost(), high = maximumKdfCost();
  return cost.opslimit >= low.opslimit && cost.opslimit <= high.opslimit &&
         cost.memlimit >= low.memlimit && cost.memlimit <= high.memlimit;
}

std::string wrapAssociated(const KdfCost& cost) {
  // With the MODERATE costs this gives "varkesto wrapped data key v1 3 268435456". Any change to
  // the wording makes stored keys fail to unwrap, which looks the same as a wrong password.
  return std::string(kWrapLabel) + " v" + std::to_string(kVersion) + " " +
         std::to_string(cost.opslimit) + " " + std::to_string(cost.memlimit);
}

std::string slotAssociated(std::string_view slot) {
  return "varkesto sealed v" + std::to_string(kVersion) + " " + std::string(slot);
}

// Derives the wrapping key; false when libsodium cannot run it with these costs.
bool derive(WipedBytes& out, std::string_view password, const Bytes& salt, const KdfCost& cost) {
  // The salt goes in without its length, so it must hold crypto_pwhash_SALTBYTES bytes;
  // wrapDataKey allocates that many and readWrapped checks for it.
  return crypto_pwhash(out.bytes.data(), out.bytes.size(), password.data(), password.size(),
                       salt.data(), cost.opslimit, cost.memlimit,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

struct Wrapped {
  KdfCost cost;
  Bytes salt, nonce, sealed;
};

Wrapped readWrapped(std::string_view text) {
  auto json = platform::tryReadJson(text, {.maxBytes = 4096, .maxDepth = 2, .maxMembers = 16});
  if (!json || !json->is_object()) throw VaultFormatError("Not a wrapped data key");
  const Json& j = *json;
  auto number = [&](const char* name) -> std::optional<std::uint64_t> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto version = number("version");
  auto kdf = j.find("kdf");
  if (!version || *version != kVersion || kdf == j.end() || *kdf != kKdfName)
    throw VaultFormatError("Not a wrapped data key of a known version");
  auto ops = number("opslimit"), mem = number("memlimit");
  auto salt = fromBase64(j.value("salt", Json()), crypto_pwhash_SALTBYTES);
  auto nonce = fromBase64(j.value("nonce", Json()), kNonceBytes);
  auto sealed = fromBase64(j.value("sealed", Json()), 32 + kTagBytes);
  // fromBase64 lets shorter values through, and libsodium would read past the end of a short salt
  // or nonce, hence the exact sizes. The sealed key is 32 bytes plus a 16-byte tag, 48 in all.
  if (!ops || !mem || !salt || salt->size() != crypto_pwhash_SALTBYTES || !nonce ||
      nonce->size() != kNonceBytes || !sealed || sealed->size() != 32 + kTagBytes)
    throw VaultFormatError("Not a wrapped data key");
  Wrapped w{{*ops, static_cast<std::size_t>(*mem)}, *salt, *nonce, *sealed};
  if (!within(w.cost)) throw VaultFormatError("Argon2id cost out of bounds");
  return w;
}

}  // namespace

KdfCost defaultKdfCost() noexcept {
  return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

KdfCost minimumKdfCost() noexcept {
#ifdef VARKESTO_TEST_KDF
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
#else
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
#endif
}

KdfCost maximumKdfCost() noexcept {
  // SENSITIVE is 4 passes, so the upper limit is 16.
  return {4 * crypto_pwhash_OPSLIMIT_SENSITIVE, crypto_pwhash_MEMLIMIT_SENSITIVE};
}

DataKey DataKey::generate() {
  initSodium();
  DataKey key;
  randombytes_buf(key.bytes_.data(), key.bytes_.size());
  return key;
}

DataKey DataKey::fromBytes(std::span<std::uint8_t> bytes) {
  DataKey key;
  const std::size_t size = bytes.size();
  // A longer span would overrun the 32-byte key and a shorter one would leave zero bytes in it, so
  // other lengths are not copied. The wipe comes before the throw so that a refused input is
  // erased as well.
  if (size == key.bytes_.size()) std::copy(bytes.begin(), bytes.end(), key.bytes_.data());
  secureWipe(bytes.data(), size);
  if (size != key.bytes_.size())
    throw VaultFormatError("A data key is 32 bytes, not " + std::to_string(size));
  return key;
}

std::string wrapDataKey(const DataKey& key, std::string_view password, KdfCost cost) {
  initSodium();
  // The same bounds as in readWrapped, so within one build a key is not wrapped at a cost that
  // unwrapping would refuse.
  if (!within(cost)) throw VaultFormatError("Argon2id cost out of bounds");
  Bytes salt(crypto_pwhash_SALTBYTES), nonce(kNonceBytes), sealed(32 + kTagBytes);
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  WipedBytes wrapping(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  if (!derive(wrapping, password, salt, cost))
    throw VaultFormatError("Argon2id failed (out of memory)");
  const std::string ad = wrapAssociated(cost);
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data(), nullptr, key.bytes().data(), key.bytes().size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce.data(),
      wrapping.bytes.data());
  Json j{{"version", kVersion},
         {"kdf", kKdfName},
         {"opslimit", cost.opslimit},
         {"memlimit", cost.memlimit},
         {"salt", base64(salt.data(), salt.size())},
         {"nonce", base64(nonce.data(), nonce.size())},
         {"sealed", base64(sealed.data(), sealed.size())}};
  return j.dump();
}

std::optional<DataKey> unwrapDataKey(std::string_view wrappedText, std::string_view password) {
  initSodium();
  Wrapped w = readWrapped(wrappedText);
  WipedBytes wrapping(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  if (!derive(wrapping, password, w.salt, w.cost))
    throw VaultFormatError("Argon2id failed (out of memory)");
  const std::string ad = wrapAssociated(w.cost);
  DataKey key;
  unsigned long long size = 0;
  // Decrypts straight into the key, which fits because readWrapped insisted on 48 bytes and 16 of
  // them are the tag. The tag check fails alike for a wrong password, an altered cipher text and
  // an altered cost within bounds, so nullopt covers all three.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          key.bytes_.data(), &size, nullptr, w.sealed.data(), w.sealed.size(),
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), w.nonce.data(),
          wrapping.bytes.data()) != 0 ||
      size != key.bytes_.size())
    return std::nullopt;
  return key;
}

KdfCost wrappedKdfCost(std::string_view wrappedText) {
  return readWrapped(wrappedText).cost;
}

std::string sealSecret(const DataKey& key, std::string_view slot, std::string_view plaintext) {
  initSodium();
  Bytes nonce(kNonceBytes), sealed(plaintext.size() + kTagBytes);
  randombytes_buf(nonce.data(), nonce.size());
  const std::string ad = slotAssociated(slot);
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data(), nullptr, reinterpret_cast<const unsigned char*>(plaintext.data()),
      plaintext.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
      nonce.data(), key.bytes().data());
  Json j{{"version", kVersion},
         {"slot", slot},
         {"nonce", base64(nonce.data(), nonce.size())},
         {"sealed", base64(sealed.data(), sealed.size())}};
  return j.dump();
}

SecretText openSecret(const DataKey& key, std::string_view slot, std::string_view sealedText) {
  initSodium();
  // Largest plain text that opens, in bytes. With its tag that is 4112 bytes, or 5484 base64
  // characters, which leaves room for the other members inside the 8192-byte text limit.
  constexpr std::size_t kMaxSecret = 4096;
  auto json = platform::tryReadJson(sealedText,
                                    {.maxBytes = 2 * kMaxSecret, .maxDepth = 2, .maxMembers = 16});
  if (!json || !json->is_object() || json->value("version", Json()) != kVersion)
    throw VaultFormatError("Not a sealed value");
  auto nonce = fromBase64(json->value("nonce", Json()), kNonceBytes);
  auto sealed = fromBase64(json->value("sealed", Json()), kMaxSecret + kTagBytes);
  // Less than a tag would make the subtraction below wrap round to a huge buffer size. Exactly a
  // tag is accepted and can open as empty text.
  if (!nonce || nonce->size() != kNonceBytes || !sealed || sealed->size() < kTagBytes)
    throw VaultFormatError("Not a sealed value");
  // The slot inside the text is for people reading the file; the associated data decides.
  const std::string ad = slotAssociated(slot);
  WipedBytes plain(sealed->size() - kTagBytes);
  unsigned long long size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.bytes.data(), &size, nullptr, sealed->data(),
                                                 sealed->size(),
                                                 reinterpret_cast<const unsigned char*>(ad.data()),
                                                 ad.size(), nonce->data(), key.bytes().data()) != 0)
    throw VaultFormatError("Sealed value for " + std::string(slot) + " cannot be opened");
  return SecretText(std::string(reinterpret_cast<const char*>(plain.bytes.data()), size));
}

// Looks only for two member names, not their types or the version, so true does not promise that
// openSecret succeeds. The size limit is wider too: a text of 10000 bytes can pass here while
// openSecret, with its 8192, refuses it.
bool isSealedText(std::string_view text) noexcept {
  auto json = platform::tryReadJson(text, {.maxBytes = 16384, .maxDepth = 2, .maxMembers = 16});
  return json && json->is_object() && json->contains("sealed") && json->contains("nonce");
}

}  // namespace varkesto::wallet
