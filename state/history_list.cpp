#include "state/history_list.hpp"

#include "state/local_store.hpp"

namespace varkesto::state {

std::vector<TransactionRecord> recordTransfer(LocalStore& store, std::string_view address,
                                              TransactionRecord record,
                                              const std::vector<TransactionRecord>& before) {
  std::vector<TransactionRecord> list;
  list.reserve(before.size() + 1);
  list.push_back(std::move(record));
  list.insert(list.end(), before.begin(), before.end());
  if (!address.empty()) {
    try {
      store.set(historyKey(address), historyText(list));
    } catch (const std::exception&) {
      // Shown until the page closes, but not kept.
    }
  }
  return list;
}

Json historyJson(const std::vector<TransactionRecord>& records) {
  return Json::parse(historyText(records));
}

}  // namespace varkesto::state
