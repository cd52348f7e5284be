#include "state/view_model.hpp"

#include <cassert>

namespace varkesto::state {

Json initialViewModel() {
  return Json{
      {"splashVisible", true},
      {"activeView", "wallet"},
      {"hasWallet", false},
      {"walletAddress", ""},
      {"shardAAddress", ""},
      {"shardBAddress", ""},
      {"shardCAddress", ""},
      {"shardCKeyHeld", false},
      {"shardCKeyLength", 0},
      {"shardCKey", ""},
      {"ethBalance", "0.0000"},
      {"usdgBalance", "0.00"},
      {"syncing", false},
      {"lastSyncAt", 0},
      {"ethPriceUsd", nullptr},
      {"ethPriceAt", 0},
      {"totalUsd", 0},
      {"gasPriceGwei", "1.06"},
      {"utcClock", ""},
      {"sendOpen", false},
      {"receiveOpen", false},
      {"backupOpen", false},
      {"recoverOpen", false},
      {"receiveQr", nullptr},
      {"recoverAddress", ""},
      {"recoverKey", ""},
      {"recoverCode", ""},
      {"recovering", false},
      {"selectedAsset", "USDG"},
      {"sendRecipient", ""},
      {"sendAmount", ""},
      {"busy", false},
      {"sendStep", "form"},
      {"simulating", false},
      {"simulation", nullptr},
      {"totpSecret", nullptr},
      {"totpQr", nullptr},
      {"pairingCode", ""},
      {"totpEnrolled", false},
      {"confirmingTotp", false},
      {"totpRepairing", false},
      {"backupKeyVisible", false},
      {"backupHelpOpen", false},
      {"faqOpen", nullptr},
      {"shardKeyVisible", false},
      {"transactions", Json::array()},
      {"toasts", Json::array()},
      {"inputSeq", 0},
      {"addressBook", Json::array()},
      {"addressBookOpen", false},
      {"contactOpen", false},
      {"contactAddress", ""},
      {"contactName", ""},
      {"recipientSuggestions", Json::array()},
      {"recipientCheck", nullptr},
      {"sendWarningAccepted", false},
      {"hideAmounts", false},
      {"highlightedTransaction", ""},
      {"exporting", false},
      {"settings",
       {{"explorerUrl", ""}, {"walletServiceHost", ""}, {"websiteUrl", ""}, {"socialUrl", ""}}},
  };
}

ViewModel::ViewModel(Json members) : members_(std::move(members)), changed_(members_.size()) {}

ViewModel::~ViewModel() {
  if (idleSource_) g_source_remove(idleSource_);
  wipeTexts(members_);
}

const Json& ViewModel::get(std::string_view member) const {
  auto it = members_.find(member);
  assert(it != members_.end());
  return *it;
}

void ViewModel::set(std::string_view member, Json value) {
  auto it = members_.find(member);
  assert(it != members_.end());
  if (*it == value) return;
  if (it->is_string()) {
    auto& text = it->get_ref<std::string&>();
    wallet::secureWipe(text.data(), text.size());
  }
  *it = std::move(value);
  changed_[static_cast<std::size_t>(std::distance(members_.begin(), it))] = true;
  anyChanged_ = true;
  schedule();
}

void ViewModel::resend() {
  changed_.assign(changed_.size(), true);
  anyChanged_ = true;
  schedule();
}

// A text that is not UTF-8 is sent with U+FFFD in its place rather than failing the patch.
std::string ViewModel::snapshot() const {
  return members_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ViewModel::takePatch() {
  Json patch = Json::object();
  std::size_t i = 0;
  for (auto it = members_.begin(); it != members_.end(); ++it, ++i) {
    if (!changed_[i]) continue;
    patch[it.key()] = *it;
    changed_[i] = false;
  }
  anyChanged_ = false;
  std::string text = patch.dump(-1, ' ', false, Json::error_handler_t::replace);
  wipeTexts(patch);
  return text;
}

void ViewModel::setPatchSink(std::function<void(const std::string&)> sink) {
  sink_ = std::move(sink);
  schedule();
}

void ViewModel::schedule() {
  if (!sink_ || !anyChanged_ || idleSource_) return;
  idleSource_ = g_idle_add(&ViewModel::flush, this);
}

gboolean ViewModel::flush(gpointer self) {
  auto* model = static_cast<ViewModel*>(self);
  model->idleSource_ = 0;
  if (!model->anyChanged_ || !model->sink_) return G_SOURCE_REMOVE;
  std::string patch = model->takePatch();
  model->sink_(patch);
  wallet::secureWipe(patch.data(), patch.size());
  return G_SOURCE_REMOVE;
}

}  // namespace varkesto::state
