// Keeping a recovery's new device key from before the service is asked until the chain has it.
#include "state/pending_recovery.hpp"

#include <cstdio>

#include "platform/json_reading.hpp"
#include "state/local_store.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/private_key.hpp"

namespace varkesto::state {

std::string pendingRecoveryText(const PendingRecovery& pending) {
  // The stored form's names are kept as they were first written: a recovery left pending by an
  // earlier version must still be found.
  return Json{{"walletAddress", pending.walletAddress},
              {"shardCAddress", pending.shardCAddress},
              {"submitted", pending.submitted}}
      .dump();
}

bool readPendingRecovery(std::string_view text, PendingRecovery& out) {
  Json value = platform::tryReadJson(text).value_or(Json());
  if (!value.is_object()) return false;
  auto address = value.find("walletAddress"), shardC = value.find("shardCAddress"),
       submitted = value.find("submitted");
  if (address == value.end() || !address->is_string() || shardC == value.end() ||
      !shardC->is_string() || submitted == value.end() || !submitted->is_boolean())
    return false;
  out.walletAddress = address->get<std::string>();
  out.shardCAddress = shardC->get<std::string>();
  out.submitted = submitted->get<bool>();
  return true;
}

platform::Task<std::optional<PendingRecovery>> WalletController::loadPendingRecovery() {
  PendingRecovery pending;
  auto text = store_.get(kPendingRecoveryKey);
  if (!text || !readPendingRecovery(*text, pending)) co_return std::nullopt;
  auto key = co_await keys_.load(KeySlot::pending);
  if (!key) co_return std::nullopt;
  pending.key = std::move(*key);
  co_return pending;
}

platform::Task<void> WalletController::keepPendingRecovery(const PendingRecovery& pending) {
  // What finishing needs first, then the key: a key is never left without its wallet address.
  store_.set(kPendingRecoveryKey, pendingRecoveryText(pending));
  co_await keys_.save(KeySlot::pending, pending.key);
}

void WalletController::storePendingRecovery(const PendingRecovery& pending) {
  try {
    store_.set(kPendingRecoveryKey, pendingRecoveryText(pending));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
  }
}

platform::Task<void> WalletController::dropPendingRecovery() {
  co_await keys_.remove(KeySlot::pending);
  store_.remove(kPendingRecoveryKey);
}

platform::Task<bool> WalletController::isShardA(std::string account, wallet::SecretText key) {
  try {
    std::string device = wallet::addressOf(wallet::PrivateKey::fromHex(key.reveal()));
    std::string data = wallet::encodeFunctionCall(wallet::abi::isOwner, {device});
    co_return co_await reader_.readUint256(account, data) != 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: owner check: %s\n", e.what());
  }
  co_return false;
}

WalletController::Task WalletController::finishPendingRecovery() {
  try {
    auto pending = co_await loadPendingRecovery();
    if (!pending || !co_await isShardA(pending->walletAddress, pending->key)) co_return;
    co_await completeRecovery(*pending, {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
  }
}

}  // namespace varkesto::state
