#pragma once
// Saving a file the user names through the desktop's file chooser (GtkFileChooserNative, so the
// portal's chooser is used where there is one).

#include <gtk/gtk.h>

#include "state/file_saver.hpp"

namespace varkesto::host {

/// Writes `content` to `file` through a temporary file beside it that is renamed into place, so
/// a failed write leaves no partial file. Fails with StateError "Failed to write {file}: ...".
void writeFileAtomically(const std::string& file, const std::string& content);

class FileChooserSaver : public state::FileSaver {
 public:
  /// `parent` is the window the chooser is modal to; it must outlive the saver's calls.
  explicit FileChooserSaver(GtkWindow* parent) : parent_(parent) {}
  /// The chooser asks before it replaces an existing file.
  platform::Task<std::optional<std::string>> save(std::string suggestedName,
                                                  std::string content) override;

 private:
  GtkWindow* parent_;
};

}  // namespace varkesto::host
