#include "state/history_list.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "platform/json_reading.hpp"
#include "state/local_store.hpp"

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;

// Runs `change` on the stored array of `address` inside one store transaction; writes unless
// `write` (asked after the change) says there is nothing to write.
std::vector<TransactionRecord> changeStored(
    LocalStore& store, std::string_view address, const std::function<void(Json&)>& change,
    const std::function<bool()>& write = [] { return true; }) {
  if (address.empty()) throw StateError("Failed to write local store: no wallet address");
  std::string written;
  store.update(historyKey(address), [&](std::optional<std::string> text) {
    Json list = text ? platform::tryReadJson(*text).value_or(Json()) : Json::array();
    if (!list.is_array()) list = Json::array();
    change(list);
    written = list.dump(-1, ' ', false, Json::error_handler_t::replace);
    return write() ? std::optional<std::string>(written) : std::nullopt;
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
                                            const std::optional<Tracking>& tracking) {
  return changeStored(store, address, [&](Json& list) {
    for (auto& entry : list) {
      if (!entry.is_object() || entry.value("id", Json()) != Json(id)) continue;
      entry["status"] = status;
      if (reason)
        entry["reason"] = *reason;
      else
        entry.erase("reason");
      if (tracking) writeTracking(entry, *tracking);
    }
  });
}

std::vector<TransactionRecord> markRecord(LocalStore& store, std::string_view address,
                                          std::string_view id, const ChainMark& mark) {
  return changeStored(store, address, [&](Json& list) {
    for (auto& entry : list)
      if (entry.is_object() && entry.value("id", Json()) == Json(id)) writeChainMark(entry, mark);
  });
}

std::vector<TransactionRecord> addReceives(LocalStore& store, std::string_view address,
                                           const std::vector<TransactionRecord>& found,
                                           std::vector<TransactionRecord>* added) {
  if (added) added->clear();
  std::vector<TransactionRecord> fresh;
  auto stored = changeStored(
      store, address,
      [&](Json& list) {
        std::unordered_set<std::string> ids;
        for (const auto& entry : list)
          if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
            ids.insert(entry["id"].get<std::string>());
        for (const auto& record : found)
          if (ids.insert(record.id).second) fresh.push_back(record);
        if (fresh.empty()) return;
        // One merge of the new records, newest first, into the list: each goes before the first
        // stored entry older than it. Entries this version cannot read keep their place; only
        // readable times are compared.
        std::vector<const TransactionRecord*> order;
        order.reserve(fresh.size());
        for (const auto& record : fresh) order.push_back(&record);
        std::stable_sort(order.begin(), order.end(),
                         [](const auto* a, const auto* b) { return a->timestamp > b->timestamp; });
        Json merged = Json::array();
        auto next = order.begin();
        for (auto& entry : list) {
          auto time = entry.is_object() ? entry.find("timestamp") : entry.end();
          if (time != entry.end() && time->is_number()) {
            double at = time->get<double>();
            for (; next != order.end() && at < static_cast<double>((*next)->timestamp); ++next)
              merged.push_back(recordJson(**next));
          }
          merged.push_back(std::move(entry));
        }
        for (; next != order.end(); ++next) merged.push_back(recordJson(**next));
        list = std::move(merged);
      },
      [&] { return !fresh.empty(); });
  if (added) *added = std::move(fresh);
  return stored;
}

void updateInMemory(std::vector<TransactionRecord>& list, std::string_view id,
                    std::string_view status, std::optional<std::string> reason,
                    const std::optional<Tracking>& tracking) {
  for (auto& record : list) {
    if (record.id != id) continue;
    if (tracking) setTracking(record, *tracking);
    record.status = status;
    record.reason = reason;
  }
}

void markInMemory(std::vector<TransactionRecord>& list, std::string_view id,
                  const ChainMark& mark) {
  for (auto& record : list)
    if (record.id == id) record.chain = mark;
}

Json historyJson(const std::vector<TransactionRecord>& records) {
  return Json::parse(historyText(records));
}

}  // namespace varkesto::state
