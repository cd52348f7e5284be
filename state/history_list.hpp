#pragma once
// Recording a transfer at the head of the wallet's history list.
#include <string_view>
#include <vector>

#include "state/transaction_record.hpp"
#include "state/view_model.hpp"

namespace varkesto::state {

class LocalStore;

/// `record` followed by `before`; stored whole under historyKey(address) when the address is not
/// empty. A failed write is ignored: the list is then shown until the page closes but not kept.
std::vector<TransactionRecord> recordTransfer(LocalStore& store, std::string_view address,
                                              TransactionRecord record,
                                              const std::vector<TransactionRecord>& before);

/// The list as the view-model's `transactions` member.
Json historyJson(const std::vector<TransactionRecord>& records);

}  // namespace varkesto::state
