/*
 * Lends the held key by reference, valid until the next lock or unlock.
 */
#include "state/key_lock.hpp"

#include "state/state_error.hpp"

namespace varkesto::state {

const wallet::DataKey& KeyLock::key() const {
  if (!key_) throw StateError(std::string(kWalletLockedText));
  return *key_;
}

}  // namespace varkesto::state
