#pragma once
// Secrets at rest. A random 32-byte data key seals each secret with XChaCha20-Poly1305; the data
// key itself is wrapped under a key that Argon2id derives from the user's password. The
// algorithm, its costs and the salt are stored with the wrapped key, so the cost can be raised
// later and an old file still opens. Changing the password wraps the same data key anew: the
// sealed secrets are not touched.
//
// Text forms (compact JSON, members in this order, binary values in standard base64):
//   wrapped key  {"version":1,"kdf":"argon2id13","opslimit":N,"memlimit":N,"salt":"..",
//                 "nonce":"..","sealed":".."}
//   sealed value {"version":1,"slot":"..","nonce":"..","sealed":".."}
// The slot names what the value is ("shard_a", "api_key", ...) and is bound to the cipher text
// as associated data: a sealed value moved to another slot does not open.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wallet/secret.hpp"

namespace varkesto::wallet {

/// A sealed text that cannot be read: malformed, tampered, for another slot or another key.
class VaultFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Argon2id costs (libsodium crypto_pwhash).
struct KdfCost {
  std::uint64_t opslimit = 0;
  std::size_t memlimit = 0;
  bool operator==(const KdfCost&) const = default;
};

/// The default: libsodium's MODERATE (3 passes over 256 MiB), about a second on a desktop.
KdfCost defaultKdfCost() noexcept;
/// The least a stored wrapped key may ask for: libsodium's INTERACTIVE (2 passes, 64 MiB). Test
/// builds (VARKESTO_TEST_KDF) go lower so that tests unlock in milliseconds; a release build has
/// no way below INTERACTIVE.
KdfCost minimumKdfCost() noexcept;
/// The most a stored wrapped key may ask for (libsodium's SENSITIVE, 1 GiB, and 4x its passes):
/// a tampered file must not make the unlock run for hours or take all memory.
KdfCost maximumKdfCost() noexcept;

/// 32 random bytes (getrandom through libsodium), wiped when destroyed.
class DataKey {
 public:
  static DataKey generate();
  /// The key in `bytes` (a key kept elsewhere, such as the login keyring), which are wiped
  /// whatever the outcome. Fails with VaultFormatError "A data key is 32 bytes, not {n}".
  static DataKey fromBytes(std::span<std::uint8_t> bytes);
  const SecretBytes32& bytes() const noexcept { return bytes_; }

 private:
  DataKey() = default;
  SecretBytes32 bytes_;
  friend std::optional<DataKey> unwrapDataKey(std::string_view, std::string_view);
};

/// `key` wrapped under `password`, with a fresh salt and nonce. Fails with VaultFormatError
/// "Argon2id cost out of bounds" for a cost outside [minimumKdfCost, maximumKdfCost], or
/// "Argon2id failed (out of memory)" when libsodium cannot run it.
std::string wrapDataKey(const DataKey& key, std::string_view password, KdfCost cost);

/// The data key inside `wrappedText`; nullopt when the password is wrong. Fails with
/// VaultFormatError for a text that is not a wrapped key of a known version, or whose costs lie
/// outside the bounds (checked before any work is done).
std::optional<DataKey> unwrapDataKey(std::string_view wrappedText, std::string_view password);

/// The costs a wrapped key was made with, so a caller can see that it is below today's default.
/// Fails like unwrapDataKey for a malformed text.
KdfCost wrappedKdfCost(std::string_view wrappedText);

/// `plaintext` sealed under `key` for `slot`, with a fresh nonce.
std::string sealSecret(const DataKey& key, std::string_view slot, std::string_view plaintext);

/// The secret in `sealedText`. Fails with VaultFormatError "Sealed value for {slot} cannot be
/// opened" when it is tampered, sealed for another slot or under another key, and "Not a sealed
/// value" for anything else.
SecretText openSecret(const DataKey& key, std::string_view slot, std::string_view sealedText);

/// True when `text` has the shape of a sealed value (any slot); a vault written before sealing
/// holds the key itself, which this tells apart without a key.
bool isSealedText(std::string_view text) noexcept;

}  // namespace varkesto::wallet
