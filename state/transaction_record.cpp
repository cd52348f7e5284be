#include "state/transaction_record.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/json_reading.hpp"
#include "state/local_store.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kKnown[] = {"id",     "hash",      "type",      "counterparty",
                                       "amount", "asset",     "timestamp", "status",
                                       "reason", "fromBlock", "priceUsd"};

// A number that fits the ms clock; a float beyond int64 would not convert safely.
bool isTime(const Json& value) {
  if (value.is_number_integer())
    return !value.is_number_unsigned() || value.get<std::uint64_t>() <= INT64_MAX;
  return value.is_number_float() && std::abs(value.get<double>()) < 9.2e18;
}

std::optional<TransactionRecord> recordFrom(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto text = [&](const char* name) -> const std::string* {
    auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string *id = text("id"), *type = text("type"), *counterparty = text("counterparty"),
                    *amount = text("amount"), *asset = text("asset"), *status = text("status");
  auto timestamp = entry.find("timestamp");
  auto hash = entry.find("hash");
  if (!id || !type || !counterparty || !amount || !asset || !status || timestamp == entry.end() ||
      !isTime(*timestamp) || (hash != entry.end() && !hash->is_string()))
    return std::nullopt;
  TransactionRecord record{.id = *id,
                           .hash = std::nullopt,
                           .type = *type,
                           .counterparty = *counterparty,
                           .amount = *amount,
                           .asset = *asset,
                           .timestamp = timestamp->get<std::int64_t>(),
                           .status = *status};
  if (hash != entry.end()) record.hash = hash->get<std::string>();
  if (const std::string* reason = text("reason")) record.reason = *reason;
  if (const std::string* block = text("fromBlock")) record.fromBlock = *block;
  auto price = entry.find("priceUsd");
  if (price != entry.end() && price->is_number() && std::isfinite(price->get<double>()))
    record.priceUsd = price->get<double>();
  Json extra = Json::object();
  for (auto it = entry.begin(); it != entry.end(); ++it)
    if (std::find(std::begin(kKnown), std::end(kKnown), it.key()) == std::end(kKnown))
      extra[it.key()] = it.value();
  if (!extra.empty()) record.extra = extra.dump(-1, ' ', false, Json::error_handler_t::replace);
  return record;
}

}  // namespace

std::string historyKey(std::string_view address) {
  return "varkesto_transactions_" + wallet::lowerCase(address);
}

Json recordJson(const TransactionRecord& r) {
  Json entry;
  entry["id"] = r.id;
  if (r.hash) entry["hash"] = *r.hash;
  entry["type"] = r.type;
  entry["counterparty"] = r.counterparty;
  entry["amount"] = r.amount;
  entry["asset"] = r.asset;
  entry["timestamp"] = r.timestamp;
  entry["status"] = r.status;
  if (r.reason) entry["reason"] = *r.reason;
  if (r.fromBlock) entry["fromBlock"] = *r.fromBlock;
  if (r.priceUsd && std::isfinite(*r.priceUsd)) entry["priceUsd"] = *r.priceUsd;
  if (!r.extra.empty()) {
    Json extra = Json::parse(r.extra, nullptr, false);
    if (extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!entry.contains(it.key())) entry[it.key()] = it.value();
  }
  return entry;
}

std::string historyText(const std::vector<TransactionRecord>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(recordJson(r));
  // Typed text is stored as typed; invalid UTF-8 is replaced rather than failing the record.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<TransactionRecord> parseHistory(std::string_view text) {
  std::vector<TransactionRecord> records;
  // Our own writing: no size limit, so a long history is never read as none; the nesting is
  // bounded all the same, since the store may have been altered.
  auto list = platform::tryReadJson(text, {.maxBytes = SIZE_MAX});
  if (!list || !list->is_array()) return records;
  for (const auto& entry : *list)
    if (auto record = recordFrom(entry)) records.push_back(std::move(*record));
  return records;
}

std::vector<TransactionRecord> readHistory(LocalStore& store, std::string_view address) {
  if (address.empty()) return {};
  try {
    auto text = store.get(historyKey(address));
    return text ? parseHistory(*text) : std::vector<TransactionRecord>{};
  } catch (const StateError&) {
    return {};
  }
}

}  // namespace varkesto::state
