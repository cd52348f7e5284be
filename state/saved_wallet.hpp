#pragma once
// The wallet this computer keeps besides its device key: what a start needs to load it. Kept in
// the local store under "varkesto_wallet_address", "varkesto_shard_b_address",
// "varkesto_shard_c_address" and "varkesto_api_key", as every earlier version wrote them; the api
// key is sealed (slot "api_key", wallet/sealed_vault.hpp) when a data key is given, and a clear
// one of an earlier version still reads.
#include <optional>
#include <string>

#include "state/local_store.hpp"
#include "wallet/sealed_vault.hpp"

namespace varkesto::state {

struct SavedWallet {
  std::string address;        ///< the threshold account
  std::string shardBAddress;  ///< the service's co-signer
  std::string shardCAddress;  ///< the recovery key's address (the key itself is never kept)
  std::string apiKey;         ///< the service's credential for this wallet
};

/// The slot the api key is sealed for.
inline constexpr std::string_view kApiKeySlot = "api_key";

/// Stores `wallet`, its api key last, sealed under `dataKey` (nullptr: as it is, for a wallet
/// without a password). Fails with StateError "Failed to write local store: ..."; a wallet
/// written only in part then reads back as none.
void saveWallet(LocalStore& store, const SavedWallet& wallet, const wallet::DataKey* dataKey);
/// The stored wallet, its sealed api key opened under `dataKey`; nullopt when any of its four
/// values is absent or empty. Fails with StateError "Failed to read local store: ...", or
/// kWalletLockedText for a sealed api key and no data key, or "Failed to read local store: Sealed
/// value for api_key cannot be opened".
std::optional<SavedWallet> readSavedWallet(LocalStore& store, const wallet::DataKey* dataKey);
/// The stored account address, which is never sealed; nullopt when absent or empty. Fails with
/// StateError "Failed to read local store: ...".
std::optional<std::string> readSavedAddress(LocalStore& store);

}  // namespace varkesto::state
