#include "state/history_migration.hpp"

#include <cstdint>
#include <cstdio>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/json_reading.hpp"
#include "state/history_rows.hpp"
#include "state/local_store.hpp"
#include "state/transaction_record.hpp"

namespace varkesto::state {

std::string historyRowsKey(std::string_view address) {
  return "varkesto_history_rows_" + walletColumn(address);
}

std::string historyKeptKey(std::string_view address) {
  return "varkesto_transactions_unreadable_" + walletColumn(address);
}

void moveHistoryToRows(LocalStore& store, sqlite3* db, std::string_view address) {
  const std::string marker = historyRowsKey(address);
  if (store.get(marker)) return;
  const std::string wallet = walletColumn(address);
  // Rows without the mark are left from nothing this version writes; the list is the history.
  deleteRows(db, wallet);
  auto text = store.get(historyKey(address));
  // Our own writing: read whatever its size; only its nesting is bounded.
  auto list = text ? platform::tryReadJson(*text, {.maxBytes = SIZE_MAX})
                   : std::optional<nlohmann::ordered_json>(nlohmann::ordered_json::array());
  if (!list || !list->is_array()) {
    const std::string kept = historyKeptKey(address);
    if (!store.get(kept)) store.set(kept, *text);
    std::fprintf(stderr,
                 "The stored history of %s could not be read (%zu bytes); it is kept under %s "
                 "and the history starts empty\n",
                 wallet.c_str(), text->size(), kept.c_str());
  } else {
    std::unordered_set<std::string> ids;
    const auto count = static_cast<double>(list->size());
    double index = 0;
    for (const auto& entry : *list) {
      HistoryRow row{.place = count - index};
      auto id = entry.is_object() ? entry.find("id") : entry.end();
      if (id != entry.end() && id->is_string()) row.id = id->get<std::string>();
      // An entry without an id of its own, or with one an earlier entry holds, keeps a row by its
      // place in the old list.
      if (row.id.empty() || ids.count(row.id)) {
        row.id.assign(1, '#');  // in two steps: GCC 12 warns of an overlapping copy otherwise
        row.id += std::to_string(static_cast<std::uint64_t>(index));
      }
      while (!ids.insert(row.id).second) row.id += '#';
      auto time = entry.is_object() ? entry.find("timestamp") : entry.end();
      if (time != entry.end() && time->is_number()) row.at = time->get<double>();
      row.record = entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      insertRow(db, wallet, row);
      ++index;
    }
  }
  store.set(marker, "1");
}

}  // namespace varkesto::state
