// "Export history": the CSV of the wallet's history, saved where the user chooses.
#include <filesystem>

#include "state/history_csv.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::state {

// Writes the history held in memory as CSV through the desktop's file saver, with
// Member::exporting set around the save; a cancelled save shows no toast.
WalletController::Task WalletController::exportHistory() {
  if (!fileSaver_) {
    showToast("error", "Export Failed", "Saving files is not available here.");
    co_return;
  }
  set(Member::exporting, true);
  // Count and text are both taken before the wait for the user, so the toast counts the rows in
  // the file even if transactions_ changes meanwhile.
  std::size_t count = transactions_.size();
  std::string csv = historyCsv(transactions_, addressBook_);
  std::string name = "varkesto-history-" + utcDateText(now()).substr(0, 10) + ".csv";
  try {
    auto saved = co_await fileSaver_->save(name, std::move(csv));
    if (saved)
      showToast("success", "History Exported",
                std::to_string(count) + (count == 1 ? " transaction" : " transactions") +
                    " saved to " + std::filesystem::path(*saved).filename().string());
  } catch (const std::exception& e) {
    showToast("error", "Export Failed", e.what());
  }
  set(Member::exporting, false);
}

}  // namespace varkesto::state
