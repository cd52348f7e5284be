// The page's intents: field edits with their input rules, and the controls' operations.
#include <cstdio>
#include <variant>

#include "platform/json_reading.hpp"
#include "state/display_format.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/hex.hpp"

namespace varkesto::state {
namespace {

bool isHexOfLength(const std::string& text, std::size_t digits) {
  return text.size() == digits + 2 && wallet::isHex(text);
}

struct BadIntent : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

void WalletController::handleIntent(std::string_view intentJson) {
  lastInputAt_ = now();
  try {
    auto intent = platform::readJson(intentJson);
    if (!intent.is_object()) throw BadIntent("not an object");
    applyIntent(intent);
  } catch (const platform::JsonError& e) {
    // The reason quotes no typed text (a key may be in it): a number at most.
    std::fprintf(
        stderr, "Ignored intent: not JSON within limits (%s)\n",
        e.kind() == platform::JsonError::Kind::NumberOutOfRange ? "number out of range" : e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Ignored intent: %s\n", e.what());
  }
}

void WalletController::applyIntent(const Json& intent) {
  auto type = intent.find("type");
  if (type == intent.end() || !type->is_string()) throw BadIntent("no type");
  if (*type == "snapshot") {
    // A (re)loaded page numbers its edits from 1 again.
    set(Member::inputSeq, 0);
    return model_.resend();
  }
  if (*type == "set") {
    auto field = intent.find("field");
    auto value = intent.find("value");
    if (field == intent.end() || !field->is_string() || value == intent.end())
      throw BadIntent("set needs a field and a value");
    setField(field->get<std::string>(), *value);
    auto seq = intent.find("seq");
    if (seq != intent.end() && seq->is_number()) set(Member::inputSeq, *seq);
    return;
  }
  if (*type == "action") {
    auto name = intent.find("name");
    if (name == intent.end() || !name->is_string()) throw BadIntent("action needs a name");
    auto args = intent.find("args");
    runAction(name->get_ref<const std::string&>(),
              args != intent.end() && args->is_object() ? *args : Json::object());
    return;
  }
  throw BadIntent("unknown type");
}

void WalletController::setField(const std::string& field, const Json& value) {
  auto member = memberNamed(field);
  FieldRule rule = member ? entryOf(*member).rule : FieldRule::none;
  auto wrong = [&] { return BadIntent("bad value for " + field); };
  switch (rule) {
    case FieldRule::none:
      break;
    case FieldRule::text:
      if (!value.is_string()) throw wrong();
      set(*member, trimText(value.get_ref<const std::string&>()));
      if (*member == Member::sendRecipient) publishSuggestions();
      return;
    case FieldRule::name:
      if (!value.is_string()) throw wrong();
      return set(*member, contactNameField(value.get_ref<const std::string&>()));
    case FieldRule::code:
      if (!value.is_string()) throw wrong();
      return set(*member, codeFieldText(value.get_ref<const std::string&>()));
    case FieldRule::choice:
      // The listed value is stored, so 1.0 arrives as 1.
      for (const Json& choice : Json::parse(entryOf(*member).choices)) {
        if (choice != value) continue;
        if (*member == Member::lockAfterMinutes) return setLockAfter(choice.get<int>());
        set(*member, choice);
        // Shard Health shows the device key's own ETH as it is now.
        if (*member == Member::activeView && choice == "shards" && wallet_)
          launch(readDeviceBalance(wallet_->shardA().address()), "readDeviceBalance");
        return;
      }
      throw wrong();
    case FieldRule::flag:
      if (!value.is_boolean()) throw wrong();
      if (*member == Member::hideAmounts) return setHideAmounts(value.get<bool>());
      set(*member, value);
      if (*member == Member::backupOpen) set(Member::backupAsking, false);
      if ((*member == Member::backupKeyVisible || *member == Member::shardKeyVisible) &&
          value == true)
        backupSeen_ = true;
      if (*member == Member::receiveOpen) makeReceiveQr();
      if (*member == Member::backupKeyVisible || *member == Member::shardKeyVisible)
        publishShardCKey();
      return;
  }
  throw BadIntent("unknown field " + field);
}

// Each action goes to its handler; a kind without one leaves no `on` to call, and this does not
// compile.
void WalletController::runAction(std::string_view name, const Json& args) {
  std::visit([this](const auto& action) { on(action); }, readAction(name, args));
}

// Controls that the views disable while their flow runs are refused here as well.
void WalletController::on(const actions::LoadSavedWallet&) {
  if (!wallet_) launch(loadSavedWallet(), "loadSavedWallet");
}

void WalletController::on(const actions::CreateAccount&) {
  if (!flag(Member::busy)) launch(createAccount(), "createAccount");
}

void WalletController::on(const actions::ResetWallet&) {
  if (resetWouldStrandFunds())
    return showToast("error", "Reset Refused", std::string(kResetStrandsFundsText));
  set(Member::resetAsking, true);
}

void WalletController::on(const actions::ConfirmReset&) {
  if (!flag(Member::resetAsking)) return;
  set(Member::resetAsking, false);
  launch(resetWallet(), "resetWallet");
}

void WalletController::on(const actions::RefreshBalances&) {
  if (wallet_ && !flag(Member::syncing)) {
    launch(refreshBalances(wallet_->address(), true), "refreshBalances");
    launch(sendHealthRequest(), "health");
  }
}

void WalletController::on(const actions::DismissBackup&) {
  // The key cannot be shown again after a restart: closing before it was revealed or copied
  // asks once whether it is saved.
  if (shardCKey_.empty() || backupSeen_ || flag(Member::backupAsking)) {
    // Closed after the key was seen, or answered "I Saved It": the backup is confirmed.
    if (newShardC_ && !flag(Member::replacingShardC))
      launch(rotateShardC(), "rotateShardC");
    else if (!shardCKey_.empty()) {
      // The creation's next step: the kit that moves the funds without the wallet service.
      if (!flag(Member::backupSaved)) set(Member::exitKitOffered, true);
      markBackupSaved();
    }
    set(Member::backupAsking, false);
    set(Member::backupOpen, false);
  } else {
    set(Member::backupAsking, true);
  }
}

void WalletController::on(const actions::OpenSend&) {
  openSend();
}

void WalletController::on(const actions::ReviewTransfer&) {
  reviewTransfer();
}

void WalletController::on(const actions::ConfirmTransfer&) {
  if (flag(Member::locked))
    return showToast("error", "Wallet Locked", std::string(kWalletLockedText));
  if (!flag(Member::busy) && !flag(Member::simulating))
    launch(confirmTransfer(), "confirmTransfer");
}

void WalletController::on(const actions::SetUpTotp&) {
  // A replacement's new key waits for its backup to be confirmed: 2FA never closes it unsaved.
  if (newShardC_ && flag(Member::backupReplacing) && !flag(Member::replacingShardC)) {
    set(Member::backupOpen, true);
    return;
  }
  set(Member::backupOpen, false);
  setEnum<Member::activeView>(ActiveView::recovery);
  launch(startTotpPairing(), "startTotpPairing");
}

void WalletController::on(const actions::StartTotpPairing&) {
  launch(startTotpPairing(), "startTotpPairing");
}

void WalletController::on(const actions::RepairTotp&) {
  set(Member::totpSecret, nullptr);
  set(Member::totpQr, nullptr);
  set(Member::pairingCode, "");
  set(Member::totpRepairing, true);
  launch(startTotpPairing(), "startTotpPairing");
}

void WalletController::on(const actions::ConfirmTotpPairing&) {
  if (!flag(Member::confirmingTotp)) launch(confirmTotpPairing(), "confirmTotpPairing");
}

void WalletController::on(const actions::RecoverAccount&) {
  if (!flag(Member::recovering)) launch(recoverAccount(), "recoverAccount");
}

void WalletController::on(const actions::ReplaceServiceCredential&) {
  if (wallet_ && !flag(Member::replacingCredential))
    launch(replaceServiceCredential(), "replaceServiceCredential");
}

void WalletController::on(const actions::DismissToast& action) {
  dismissToast(action.id);
}

void WalletController::on(const actions::Copy& action) {
  std::string value;
  switch (action.what) {
    case CopyWhat::walletAddress:
      value = text(Member::walletAddress);
      break;
    case CopyWhat::shardCKey: {
      // The clipboard only, cleared after a while; never the primary selection.
      std::string key(shardCKey_.reveal());
      host_.copySecretText(key);
      wallet::secureWipe(key.data(), key.size());
      backupSeen_ = backupSeen_ || !shardCKey_.empty();
      return showToast("success", "Copied", action.label + " copied to clipboard");
    }
    case CopyWhat::totpSecret:
      value = get(Member::totpSecret).is_string() ? text(Member::totpSecret) : "";
      break;
    case CopyWhat::recipient:
      value = text(Member::sendRecipient);
      break;
    case CopyWhat::shardCAddress:
      value = text(Member::shardCAddress);
      break;
    case CopyWhat::address:
      // An address the page shows (history, address book).
      if (!action.value || !isHexOfLength(*action.value, 40))
        throw BadIntent("copy of an address needs an address");
      value = *action.value;
      break;
    case CopyWhat::hash:
      // An operation or transaction hash the detail view shows.
      if (!action.value || !isHexOfLength(*action.value, 64))
        throw BadIntent("copy of a hash needs a 32-byte hash");
      value = *action.value;
      break;
  }
  copyToClipboard(value, action.label);
  wallet::secureWipe(value.data(), value.size());
}

void WalletController::on(const actions::OpenExplorer& action) {
  // Only an address or a hash goes into the explorer path.
  switch (action.kind) {
    case ExplorerKind::address:
      if (!isHexOfLength(action.value, 40)) break;
      return openLink(settings_.explorerUrl + "/address/" + action.value);
    case ExplorerKind::tx:
      if (!isHexOfLength(action.value, 64)) break;
      return openLink(settings_.explorerUrl + "/tx/" + action.value);
  }
  throw BadIntent("openExplorer needs an address or a transaction hash");
}

void WalletController::on(const actions::EditContact& action) {
  editContact(trimText(action.address));
}

void WalletController::on(const actions::SaveContact&) {
  saveContact();
}

void WalletController::on(const actions::DeleteContact& action) {
  deleteContact(action.address);
}

void WalletController::on(const actions::ExportHistory&) {
  if (!flag(Member::exporting)) launch(exportHistory(), "exportHistory");
}

void WalletController::on(const actions::RecipientPasted& action) {
  pasted_ = trimText(action.text);
}

void WalletController::on(const actions::OpenLink& action) {
  switch (action.which) {
    case MakerLink::website:
      return openLink(settings_.websiteUrl);
    case MakerLink::social:
      return openLink(settings_.socialUrl);
  }
}

}  // namespace varkesto::state
