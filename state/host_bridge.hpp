#pragma once
// What the desktop host gives the controller: its vault commands and the few desktop services
// the flows use. The host implements it; tests implement it in memory.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/task.hpp"

namespace varkesto::state {

class HostBridge {
 public:
  virtual ~HostBridge() = default;

  /// True when the controller runs inside the desktop host (Shard A lives in the vault file).
  virtual bool isHosted() const = 0;

  /// Runs the host command `command` ("has_shard_a", "load_shard_a", "save_shard_a" with
  /// {"key"}, "delete_shard_a") with JSON arguments and gives its JSON answer. A refusal fails
  /// with StateError carrying the command's error text, e.g. "Failed to read keystore file: ...".
  virtual platform::Task<nlohmann::json> invoke(std::string command, nlohmann::json args) = 0;

  /// Hands `text` to the system clipboard; a clipboard failure is not reported.
  virtual void copyText(const std::string& text) = 0;

  /// Asks `question` in a modal OK/Cancel confirmation; true for OK.
  virtual platform::Task<bool> confirm(std::string question) = 0;

  /// Hands a secret (the Shard C key) to the system clipboard only, never to the primary
  /// selection, and clears the clipboard after 30 s if it still holds that text.
  virtual void copySecretText(const std::string& text) = 0;

  /// Opens an http or https address in the user's default browser; false when nothing could
  /// open it.
  virtual bool openUri(const std::string& uri) = 0;
};

}  // namespace varkesto::state
