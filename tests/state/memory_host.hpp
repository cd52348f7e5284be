#pragma once
// The one in-memory desktop for tests, fuzz targets and benchmarks: a HostBridge (clipboard,
// confirmation, links) and the vault's DeviceKeys, with refusals by host command. Header only,
// so builds without the tests (bench, fuzz) use it as they are.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/device_keys.hpp"
#include "state/host_bridge.hpp"
#include "state/host_commands.hpp"
#include "state/state_error.hpp"

namespace varkesto::testing {

class MemoryHost : public state::HostBridge, public state::DeviceKeys {
 public:
  std::optional<std::string> vault;         ///< the current slot
  std::optional<std::string> pendingVault;  ///< the pending slot; never written over
  std::optional<std::string> wrappedKey;    ///< vault.key: the wrapped data key
  /// The archived (current key, wrapped key) pairs, oldest first.
  std::vector<std::pair<std::string, std::optional<std::string>>> archived;
  std::map<std::string, std::string> refusals;  ///< host command -> the error text it fails with
  bool answerOk = true;                         ///< the confirmation's answer
  bool browserOpens = true;
  int secretsCopied = 0;
  /// The host commands the keys ran (refused ones too), and what the bridge was handed.
  std::vector<std::string> commands, clipboard, opened, questions;

  void copyText(const std::string& text) override { clipboard.push_back(text); }
  void copySecretText(const std::string& text) override {
    clipboard.push_back(text);
    ++secretsCopied;
  }
  platform::Task<bool> confirm(std::string question) override {
    questions.push_back(question);
    co_return answerOk;
  }
  bool openUri(const std::string& uri) override {
    opened.push_back(uri);
    return browserOpens;
  }

  // As the vault answers: anything in the current slot counts for has; an empty key loads as
  // none.
  platform::Task<bool> has(state::KeySlot slot) override {
    if (slot == state::KeySlot::pending) {
      auto key = co_await load(slot);
      co_return key.has_value();
    }
    run(state::kHasShardACommand);
    co_return vault.has_value();
  }
  platform::Task<std::optional<wallet::SecretText>> load(state::KeySlot slot) override {
    const bool current = slot == state::KeySlot::current;
    run(current ? state::kLoadShardACommand : state::kLoadPendingShardACommand);
    const auto& kept = current ? vault : pendingVault;
    if (!kept || kept->empty()) co_return std::nullopt;
    co_return wallet::SecretText(*kept);
  }
  platform::Task<void> save(state::KeySlot slot, wallet::SecretText key) override {
    if (slot == state::KeySlot::current) {
      run(state::kSaveShardACommand);
      vault = std::string(key.reveal());
      co_return;
    }
    run(state::kSavePendingShardACommand);
    if (pendingVault)
      throw state::StateError("Failed to open pending keystore file: File exists (os error 17)");
    pendingVault = std::string(key.reveal());
  }
  platform::Task<void> remove(state::KeySlot slot) override {
    const bool current = slot == state::KeySlot::current;
    run(current ? state::kDeleteShardACommand : state::kDeletePendingShardACommand);
    (current ? vault : pendingVault).reset();
    co_return;
  }
  platform::Task<std::optional<std::string>> loadWrappedKey() override {
    run(state::kLoadVaultKeyCommand);
    co_return wrappedKey;
  }
  platform::Task<void> archiveCurrent() override {
    run(state::kArchiveShardACommand);
    if (vault) archived.emplace_back(*vault, wrappedKey);
    co_return;
  }
  platform::Task<std::vector<state::ArchivedKey>> listArchived() override {
    run(state::kListArchivedCommand);
    std::vector<state::ArchivedKey> list;
    for (std::size_t i = 0; i < archived.size(); ++i)
      if (archived[i].first != kRemoved)
        list.push_back(
            {std::to_string(i), wallet::SecretText(archived[i].first), archived[i].second});
    co_return list;
  }
  platform::Task<bool> removeArchived(std::string id) override {
    run(state::kDeleteArchivedCommand);
    const std::size_t i = std::stoul(id);
    if (i >= archived.size() || archived[i].first == kRemoved) co_return false;
    // Its place stays, so the other archives keep their ids.
    archived[i] = {kRemoved, std::nullopt};
    co_return true;
  }
  /// What an archive removed by the user leaves in `archived`.
  static constexpr const char* kRemoved = "";
  platform::Task<void> saveWrappedKey(std::string wrapped) override {
    run(state::kSaveVaultKeyCommand);
    wrappedKey = std::move(wrapped);
    co_return;
  }

 private:
  void run(std::string_view command) {
    commands.emplace_back(command);
    if (auto it = refusals.find(std::string(command)); it != refusals.end())
      throw state::StateError(it->second);
  }
};

}  // namespace varkesto::testing
