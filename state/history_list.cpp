#include "state/history_list.hpp"

#include <functional>

#include "platform/json_reading.hpp"
#include "state/local_store.hpp"

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;

// Runs `change` on the stored array of `address` inside one store transaction.
std::vector<TransactionRecord> changeStored(LocalStore& store, std::string_view address,
                                            const std::function<void(Json&)>& change) {
  if (address.empty()) throw StateError("Failed to write local store: no wallet address");
  std::string written;
  store.update(historyKey(address), [&](std::optional<std::string> text) {
    Json list = text ? platform::tryReadJson(*text).value_or(Json()) : Json::array();
    if (!list.is_array()) list = Json::array();
    change(list);
    written = list.dump(-1, ' ', false, Json::error_handler_t::replace);
    return std::optional<std::string>(written);
  });
  return parseHistory(written);
}

}  // namespace

std::vector<TransactionRecord> appendRecord(LocalStore& store, std::string_view address,
                                            const TransactionRecord& record) {
  return changeStored(store, address,
                      [&](Json& list) { list.insert(list.begin(), recordJson(record)); });
}

std::vector<TransactionRecord> updateRecord(LocalStore& store, std::string_view address,
                                            std::string_view id, std::string_view status,
                                            std::optional<std::string> reason,
                                            std::optional<std::string> hash) {
  return changeStored(store, address, [&](Json& list) {
    for (auto& entry : list) {
      if (!entry.is_object() || entry.value("id", Json()) != Json(id)) continue;
      if (hash) entry["hash"] = *hash;
      entry["status"] = status;
      if (reason)
        entry["reason"] = *reason;
      else
        entry.erase("reason");
    }
  });
}

void updateInMemory(std::vector<TransactionRecord>& list, std::string_view id,
                    std::string_view status, std::optional<std::string> reason,
                    std::optional<std::string> hash) {
  for (auto& record : list) {
    if (record.id != id) continue;
    if (hash) record.hash = *hash;
    record.status = status;
    record.reason = reason;
  }
}

Json historyJson(const std::vector<TransactionRecord>& records) {
  return Json::parse(historyText(records));
}

}  // namespace varkesto::state
