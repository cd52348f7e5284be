#pragma once
// A recovery whose outcome is not known yet: its new device key (DeviceKeys' pending slot) and
// what finishing it needs ("varkesto_pending_recovery").
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "wallet/secret.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::state {

inline constexpr std::string_view kPendingRecoveryKey = "varkesto_pending_recovery";

struct PendingRecovery {
  std::string walletAddress;  ///< lower case, as the recovery stores it
  std::string shardCAddress;
  /// The rotation may have gone out (an answer was lost or accepted): only the chain may end
  /// it now, so the key is never dropped.
  bool submitted = false;
  /// The EntryPoint nonces of the rotations that may be out (each handed to the service for
  /// co-signing or to the bundler): the key goes only once the chain has passed all of them
  /// without making it Shard A. Empty in records of earlier versions.
  std::vector<wallet::Uint256> nonces;
  wallet::SecretText key;  ///< the new device key
};

/// The rotation may be out and the chain has not shown it yet.
inline constexpr std::string_view kRecoveryNotConfirmedText =
    "The recovery was sent; the chain has not confirmed it yet. It finishes at the next start, "
    "or run the recovery again.";
/// The chain has the new key as Shard A, but the service's credential could not be had.
inline constexpr std::string_view kCredentialMissingText =
    "The recovery is on chain, but the wallet service's credential could not be fetched yet, so "
    "this device cannot sign. It is asked for again at the next start, or run the recovery "
    "again.";

/// The question before "Replace the service credential".
inline constexpr std::string_view kReplaceCredentialQuestion =
    "Replace the service credential? The wallet service issues a new credential for this wallet "
    "and the current one stops working at once.";
/// After a credential replacement whose answer was lost or could not be read.
inline constexpr std::string_view kCredentialMayBeRevokedText =
    "No answer could be read from the wallet service. The current credential may no longer "
    "work: replace it again.";

/// A recovery that has not finished on this device; its message is the toast's sentence.
class RecoveryNotFinished : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// {"walletAddress","shardCAddress","submitted"[,"nonces"]}: the stored form, without the key;
/// "nonces" (quantities) only when there are any.
std::string pendingRecoveryText(const PendingRecovery& pending);
/// The stored form read back (key left empty); false when it is not that form.
bool readPendingRecovery(std::string_view text, PendingRecovery& out);

}  // namespace varkesto::state
