// The transfer detail view: opened from a history row, and kept current while it is open, so a
// fee or a block the chain names later shows without opening it again.
#include "state/history_list.hpp"
#include "state/transfer_detail.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::state {

void WalletController::on(const actions::OpenTransfer& action) {
  detailId_ = action.id;
  publishTransferDetail();
}

void WalletController::on(const actions::CloseTransfer&) {
  detailId_.clear();
  publishTransferDetail();
}

void WalletController::publishTransferDetail() {
  for (const auto& record : transactions_)
    if (!detailId_.empty() && record.id == detailId_)
      return set(Member::transferDetail, transferDetailJson(record, addressBook_, transactions_));
  // Gone from the history (another wallet, a reset): nothing is left to show.
  detailId_.clear();
  set(Member::transferDetail, nullptr);
}

}  // namespace varkesto::state
