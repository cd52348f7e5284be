/*
 * Takes the controller's service URLs from the dev stack and drives a harness through creating a
 * wallet there, settling after the start and again after the action.
 */
#include "tests/state/stack_wallet.hpp"

#include <gtest/gtest.h>

#include "tests/chain/chain_node.hpp"
#include "wallet/sealed_vault.hpp"

namespace varkesto::testing {

state::Settings stackSettings() {
  return {.walletServiceUrl = stackMember("walletService"),
          .chainRpcUrl = stackMember("chainRpc"),
          .explorerUrl = stackMember("explorer"),
          .priceServiceUrl = stackMember("priceService"),
          .websiteUrl = "https://maker.test",
          .socialUrl = "https://social.test/maker",
          .kdfCost = wallet::minimumKdfCost()};
}

void createWallet(ControllerHarness& h) {
  h.start(stackSettings());
  h.settle();
  h.action("createAccount");
  h.settle();
  // ASSERT_TRUE returns from this function alone; the caller runs on unless it checks for a fatal
  // failure itself.
  ASSERT_TRUE(h.model()["hasWallet"]) << h.lastToast();
}

}  // namespace varkesto::testing
