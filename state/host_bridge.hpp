#pragma once
// What the desktop gives the controller besides its device keys (state/device_keys.hpp): the
// clipboard, a confirmation question and the default browser. The host implements it; tests
// implement it in memory.
#include <string>

#include "platform/task.hpp"

namespace varkesto::state {

class HostBridge {
 public:
  virtual ~HostBridge() = default;

  /// Hands `text` to the system clipboard; a clipboard failure is not reported.
  virtual void copyText(const std::string& text) = 0;

  /// Hands a secret (the Shard C key) to the system clipboard only, never to the primary
  /// selection, and clears the clipboard after 30 s if it still holds that text.
  virtual void copySecretText(const std::string& text) = 0;

  /// Asks `question` in a modal OK/Cancel confirmation; true for OK.
  virtual platform::Task<bool> confirm(std::string question) = 0;

  /// Opens an http or https address in the user's default browser; false when nothing could
  /// open it.
  virtual bool openUri(const std::string& uri) = 0;
};

}  // namespace varkesto::state
