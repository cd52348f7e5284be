#pragma once
// One entry of a wallet's transfer history and the stored form of the history list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varkesto::state {

class LocalStore;

/// What the chain has said of a transfer.
inline constexpr std::string_view kPending = "pending";      ///< not yet known
inline constexpr std::string_view kConfirmed = "confirmed";  ///< included and succeeded
inline constexpr std::string_view kFailed = "failed";  ///< refused, failed on chain or dropped

/// A recorded transfer. Stored as a JSON object with these members in this order, then the
/// members a newer version wrote that this one does not know, as they were read; lists of older
/// versions (no `reason`, every status "confirmed") read the same.
struct TransactionRecord {
  std::string id{};  ///< "tx-" + recording time in ms
  /// The user operation hash (computed before submission) or the direct transaction's hash;
  /// absent in older lists when the bundler answered without one.
  std::optional<std::string> hash;
  std::string type = "send";
  std::string counterparty{};  ///< the recipient exactly as entered
  std::string amount{};        ///< the amount exactly as typed
  std::string asset{};         ///< "ETH" or "USDG"
  std::int64_t timestamp = 0;  ///< recording time, ms since the Unix epoch
  std::string status{kConfirmed};
  std::optional<std::string> reason{};  ///< why a failed transfer failed; left out otherwise
  /// The chain's block number (a quantity) just before submission: the chain is searched for the
  /// operation from there. Absent in older lists (searched from block 0).
  std::optional<std::string> fromBlock{};
  std::optional<double> priceUsd{};  ///< the ETH price the wallet had when it recorded this
  std::string extra{};               ///< the unknown members as a JSON object text, "" when none

  bool operator==(const TransactionRecord&) const = default;
};

/// "varkesto_transactions_" + `address` in lower case: one history per wallet whatever the case.
std::string historyKey(std::string_view address);

/// The list as compact JSON (no white space), newest first as given.
std::string historyText(const std::vector<TransactionRecord>& records);
/// One record as its stored JSON object (members in the stored order).
nlohmann::ordered_json recordJson(const TransactionRecord& record);

/// The list stored as `text`. Text that is not a JSON array gives the empty list; an entry that
/// is not an object with the members' JSON types is left out; unknown members are kept in
/// `extra`. Never throws.
std::vector<TransactionRecord> parseHistory(std::string_view text);

/// The stored history of `address`: empty for an empty address (nothing is read), when the key
/// is absent or the store is unreadable, else parseHistory of the value. Never throws.
std::vector<TransactionRecord> readHistory(LocalStore& store, std::string_view address);

}  // namespace varkesto::state
