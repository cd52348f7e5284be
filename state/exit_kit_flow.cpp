// "Save exit kit": the account's facts as the chain tells them, written where the user chooses.
// The kit holds no key; with it and Shard C anyone can move the funds without the service.
#include <filesystem>

#include "state/error_text.hpp"
#include "state/exit_kit.hpp"
#include "state/history_csv.hpp"
#include "state/operation_prepare.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::state {

void WalletController::on(const actions::SaveExitKit&) {
  if (wallet_ && !flag(Member::exitKitSaving)) launch(saveExitKit(), "saveExitKit");
}

WalletController::Task WalletController::saveExitKit() {
  if (!fileSaver_) {
    showToast("error", "Exit Kit Not Saved", "Saving files is not available here.");
    co_return;
  }
  set(Member::exitKitSaving, true);
  const auto wallet = *wallet_;
  const std::string account = wallet.address(), entryPoint = wallet.entryPointAddress();
  try {
    ExitKitFacts facts;
    facts.walletAddress = account;
    facts.entryPoint = entryPoint;
    facts.codeHash = co_await reader_.getCodeHash(account);
    facts.shardA = wallet.shardA().address();
    facts.shardB = wallet.shardB().address();
    // The chain's Shard C, not the one remembered here: the kit says what the account accepts.
    facts.shardC = co_await reader_.readShardC(account);
    facts.nonce = co_await reader_.getNonce(entryPoint, account);
    facts.fees = co_await operationFees(reader_);
    // The worked example pays 1 USDG to this computer's own key.
    facts.exampleRecipient = wallet.shardA().address();
    std::string text = exitKitText(facts);
    std::string name = "varkesto-exit-kit-" + account.substr(0, 10) + "-" +
                       utcDateText(now()).substr(0, 10) + ".txt";
    auto saved = co_await fileSaver_->save(std::move(name), std::move(text));
    if (saved) set(Member::exitKitOutdated, false);
    if (saved)
      showToast("success", "Exit Kit Saved",
                "Saved to " + std::filesystem::path(*saved).filename().string() +
                    ". Keep it with your Shard C backup.");
  } catch (const std::exception& e) {
    showToast("error", "Exit Kit Not Saved", friendlyErrorMessage(e));
  }
  set(Member::exitKitSaving, false);
}

}  // namespace varkesto::state
