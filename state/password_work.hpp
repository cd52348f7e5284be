#pragma once
// Argon2id of a password (about a second at the default costs) on a worker thread, so the window
// stays responsive. The worker gets copies of its own: the key and password in wiping types.
#include <optional>
#include <string>

#include "platform/task.hpp"
#include "wallet/sealed_vault.hpp"

namespace varkesto::state {

/// wallet::unwrapDataKey off the main loop; fails as it does.
platform::Task<std::optional<wallet::DataKey>> unwrapOffLoop(std::string wrapped,
                                                             wallet::SecretText password);
/// wallet::wrapDataKey off the main loop; fails with StateError carrying its VaultFormatError text.
platform::Task<std::string> wrapOffLoop(wallet::DataKey key, wallet::SecretText password,
                                        wallet::KdfCost cost);

}  // namespace varkesto::state
