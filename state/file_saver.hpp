#pragma once
// Where the controller asks the desktop to save a file the user names (the history export).
#include <optional>
#include <string>

#include "platform/task.hpp"

namespace varkesto::state {

class FileSaver {
 public:
  virtual ~FileSaver() = default;
  /// Asks the user where to save, offering `suggestedName`, and writes `content` there. Answers
  /// the chosen file's name, or nullopt when the user cancelled. Fails with StateError
  /// "Failed to write {file}: {reason}"; a failed write leaves no partial file.
  virtual platform::Task<std::optional<std::string>> save(std::string suggestedName,
                                                          std::string content) = 0;
};

}  // namespace varkesto::state
