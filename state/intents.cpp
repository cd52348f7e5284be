// The page's intents: field edits with their input rules, and the controls' operations.
#include <cstdio>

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
    runAction(name->get<std::string>(),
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
      for (const Json& choice : Json::parse(entryOf(*member).choices))
        if (choice == value) return set(*member, choice);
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

void WalletController::runAction(const std::string& name, const Json& args) {
  auto textArg = [&](const char* member) {
    auto it = args.find(member);
    if (it == args.end() || !it->is_string()) throw BadIntent(name + " needs " + member);
    return it->get<std::string>();
  };
  // Controls that the views disable while their flow runs are refused here as well.
  if (name == "loadSavedWallet") {
    if (!wallet_) launch(loadSavedWallet(), "loadSavedWallet");
  } else if (name == "createAccount") {
    if (!flag(Member::busy)) launch(createAccount(), "createAccount");
  } else if (name == "resetWallet") {
    launch(resetWallet(), "resetWallet");
  } else if (name == "refreshBalances") {
    if (wallet_ && !flag(Member::syncing)) {
      launch(refreshBalances(wallet_->address(), true), "refreshBalances");
      launch(sendHealthRequest(), "health");
    }
  } else if (name == "dismissBackup") {
    // The key cannot be shown again after a restart: closing before it was revealed or copied
    // asks once whether it is saved.
    if (shardCKey_.empty() || backupSeen_ || flag(Member::backupAsking)) {
      set(Member::backupAsking, false);
      set(Member::backupOpen, false);
    } else {
      set(Member::backupAsking, true);
    }
  } else if (name == "openSend") {
    openSend();
  } else if (name == "reviewTransfer") {
    reviewTransfer();
  } else if (name == "confirmTransfer") {
    if (!flag(Member::busy) && !flag(Member::simulating))
      launch(confirmTransfer(), "confirmTransfer");
  } else if (name == "setUpTotp") {
    set(Member::backupOpen, false);
    set(Member::activeView, "recovery");
    launch(startTotpPairing(), "startTotpPairing");
  } else if (name == "startTotpPairing") {
    launch(startTotpPairing(), "startTotpPairing");
  } else if (name == "repairTotp") {
    set(Member::totpSecret, nullptr);
    set(Member::totpQr, nullptr);
    set(Member::pairingCode, "");
    set(Member::totpRepairing, true);
    launch(startTotpPairing(), "startTotpPairing");
  } else if (name == "confirmTotpPairing") {
    if (!flag(Member::confirmingTotp)) launch(confirmTotpPairing(), "confirmTotpPairing");
  } else if (name == "recoverAccount") {
    if (!flag(Member::recovering)) launch(recoverAccount(), "recoverAccount");
  } else if (name == "dismissToast") {
    dismissToast(textArg("id"));
  } else if (name == "copy") {
    std::string what = textArg("what"), label = textArg("label");
    auto source = enumNamed<CopyWhat>(kCopyWhatNames, what);
    if (!source) throw BadIntent("nothing to copy called " + what);
    std::string value;
    switch (*source) {
      case CopyWhat::walletAddress:
        value = text(Member::walletAddress);
        break;
      case CopyWhat::shardCKey: {
        // The clipboard only, cleared after a while; never the primary selection.
        std::string key(shardCKey_.reveal());
        host_.copySecretText(key);
        wallet::secureWipe(key.data(), key.size());
        backupSeen_ = backupSeen_ || !shardCKey_.empty();
        return showToast("success", "Copied", label + " copied to clipboard");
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
        value = textArg("value");
        if (!isHexOfLength(value, 40)) throw BadIntent("copy of an address needs an address");
        break;
    }
    copyToClipboard(value, label);
    wallet::secureWipe(value.data(), value.size());
  } else if (name == "openExplorer") {
    std::string kind = textArg("kind"), value = textArg("value");
    // Only an address or a hash goes into the explorer path.
    if (kind == "address" && isHexOfLength(value, 40))
      openLink(settings_.explorerUrl + "/address/" + value);
    else if (kind == "tx" && isHexOfLength(value, 64))
      openLink(settings_.explorerUrl + "/tx/" + value);
    else
      throw BadIntent("openExplorer needs an address or a transaction hash");
  } else if (name == "editContact") {
    editContact(trimText(textArg("address")));
  } else if (name == "saveContact") {
    saveContact();
  } else if (name == "deleteContact") {
    deleteContact(textArg("address"));
  } else if (name == "exportHistory") {
    if (!flag(Member::exporting)) launch(exportHistory(), "exportHistory");
  } else if (name == "recipientPasted") {
    pasted_ = trimText(textArg("text"));
  } else if (name == "openLink") {
    std::string which = textArg("which");
    if (which == "website")
      openLink(settings_.websiteUrl);
    else if (which == "social")
      openLink(settings_.socialUrl);
    else
      throw BadIntent("unknown link " + which);
  } else {
    throw BadIntent("unknown action " + name);
  }
}

}  // namespace varkesto::state
