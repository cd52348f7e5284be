// Keeping a recovery's new device key from before the service is asked until the chain has it.
#include "state/pending_recovery.hpp"

#include <cstdio>

#include "platform/json_reading.hpp"
#include "state/local_store.hpp"
#include "state/nonce_choice.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/private_key.hpp"

namespace varkesto::state {

std::string pendingRecoveryText(const PendingRecovery& pending) {
  // The stored form's names are kept as they were first written: a recovery left pending by an
  // earlier version must still be found.
  Json text{{"walletAddress", pending.walletAddress},
            {"shardCAddress", pending.shardCAddress},
            {"submitted", pending.submitted}};
  if (!pending.nonces.empty()) {
    Json nonces = Json::array();
    for (const auto& n : pending.nonces) nonces.push_back(wallet::toQuantity(n));
    text["nonces"] = std::move(nonces);
  }
  return text.dump();
}

bool readPendingRecovery(std::string_view text, PendingRecovery& out) {
  Json value = platform::tryReadJson(text).value_or(Json());
  if (!value.is_object()) return false;
  auto address = value.find("walletAddress"), shardC = value.find("shardCAddress"),
       submitted = value.find("submitted");
  if (address == value.end() || !address->is_string() || shardC == value.end() ||
      !shardC->is_string() || submitted == value.end() || !submitted->is_boolean())
    return false;
  std::vector<wallet::Uint256> read;
  if (auto nonces = value.find("nonces"); nonces != value.end()) {
    if (!nonces->is_array()) return false;
    try {
      for (const auto& n : *nonces) {
        if (!n.is_string()) return false;
        read.push_back(wallet::parseQuantity(n.get<std::string>()));
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  out.walletAddress = address->get<std::string>();
  out.shardCAddress = shardC->get<std::string>();
  out.submitted = submitted->get<bool>();
  out.nonces = std::move(read);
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

platform::Task<bool> WalletController::rotationEnded(PendingRecovery pending) {
  if (!pending.submitted) co_return true;       // nothing signed with it left this device
  if (pending.nonces.empty()) co_return false;  // an earlier version's record: nothing to ask
  try {
    for (const auto& nonce : pending.nonces) {
      auto next = co_await reader_.getNonce(std::string(wallet::kEntryPointV06),
                                            pending.walletAddress, nonceKey(nonce));
      if (next <= nonce) co_return false;  // that rotation may still execute
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: nonce check: %s\n", e.what());
    co_return false;
  }
  // Every nonce is consumed: by the rotation that failed, or by another operation. Read the
  // owner check last, so a rotation mined meanwhile is seen.
  co_return !co_await isShardA(pending.walletAddress, pending.key);
}

WalletController::Task WalletController::finishPendingRecovery() {
  try {
    auto pending = co_await loadPendingRecovery();
    if (!pending) co_return;
    if (!co_await isShardA(pending->walletAddress, pending->key)) {
      if (co_await rotationEnded(*pending)) co_await dropPendingRecovery();
      co_return;
    }
    co_await completeRecovery(*pending, {});
  } catch (const RecoveryNotFinished& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
    showToast("error", "Recovery Failed", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Recovery failed: %s\n", e.what());
  }
}

}  // namespace varkesto::state
