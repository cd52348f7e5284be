#pragma once
// A recovery whose outcome is not known yet: its new device key (DeviceKeys' pending slot) and
// what finishing it needs ("varkesto_pending_recovery").
#include <stdexcept>
#include <string>
#include <string_view>

#include "wallet/secret.hpp"

namespace varkesto::state {

inline constexpr std::string_view kPendingRecoveryKey = "varkesto_pending_recovery";

struct PendingRecovery {
  std::string walletAddress;  ///< lower case, as the recovery stores it
  std::string shardCAddress;
  /// The rotation may have gone out (an answer was lost or accepted): only the chain may end
  /// it now, so the key is never dropped.
  bool submitted = false;
  wallet::SecretText key;  ///< the new device key
};

/// A recovery that has not finished on this device; its message is the toast's sentence.
class RecoveryNotFinished : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// {"walletAddress","shardCAddress","submitted"}: the stored form, without the key.
std::string pendingRecoveryText(const PendingRecovery& pending);
/// The stored form read back (key left empty); false when it is not that form.
bool readPendingRecovery(std::string_view text, PendingRecovery& out);

}  // namespace varkesto::state
