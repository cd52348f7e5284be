#pragma once
// One entry of a wallet's transfer history and the stored form of the history list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varkesto::state {

class LocalStore;

/// A recorded transfer. Stored as a JSON object with these members in this order, then the
/// members a newer version wrote that this one does not know, as they were read.
struct TransactionRecord {
  std::string id{};                 ///< "tx-" + recording time in ms
  std::optional<std::string> hash;  ///< absent when the bundler answered without one
  std::string type = "send";
  std::string counterparty{};  ///< the recipient exactly as entered
  std::string amount{};        ///< the amount exactly as typed
  std::string asset{};         ///< "ETH" or "USDG"
  std::int64_t timestamp = 0;  ///< recording time, ms since the Unix epoch
  std::string status = "confirmed";
  std::optional<double> priceUsd{};  ///< the ETH price the wallet had when it recorded this
  std::string extra{};               ///< the unknown members as a JSON object text, "" when none

  bool operator==(const TransactionRecord&) const = default;
};

/// "varkesto_transactions_" + `address` in lower case: one history per wallet whatever the case.
std::string historyKey(std::string_view address);

/// The list as compact JSON (no white space), newest first as given.
std::string historyText(const std::vector<TransactionRecord>& records);

/// The list stored as `text`. Text that is not a JSON array gives the empty list; an entry that
/// is not an object with the members' JSON types is left out; unknown members are kept in
/// `extra`. Never throws.
std::vector<TransactionRecord> parseHistory(std::string_view text);

/// The stored history of `address`: empty for an empty address (nothing is read), when the key
/// is absent or the store is unreadable, else parseHistory of the value. Never throws.
std::vector<TransactionRecord> readHistory(LocalStore& store, std::string_view address);

}  // namespace varkesto::state
