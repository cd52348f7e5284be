#pragma once
// The wallet this computer keeps besides its device key: what a start needs to load it. Kept in
// the local store under "varkesto_wallet_address", "varkesto_shard_b_address",
// "varkesto_shard_c_address" and "varkesto_api_key", as every earlier version wrote them.
#include <optional>
#include <string>

#include "state/local_store.hpp"

namespace varkesto::state {

struct SavedWallet {
  std::string address;        ///< the threshold account
  std::string shardBAddress;  ///< the service's co-signer
  std::string shardCAddress;  ///< the recovery key's address (the key itself is never kept)
  std::string apiKey;         ///< the service's credential for this wallet
};

/// Stores `wallet`, its api key last. Fails with StateError "Failed to write local store: ...";
/// a wallet written only in part then reads back as none.
void saveWallet(LocalStore& store, const SavedWallet& wallet);
/// The stored wallet; nullopt when any of its four values is absent or empty. Fails with
/// StateError "Failed to read local store: ...".
std::optional<SavedWallet> readSavedWallet(LocalStore& store);

}  // namespace varkesto::state
