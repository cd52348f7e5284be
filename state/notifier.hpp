#pragma once
// Desktop notifications as the controller raises them. The host sends them through the
// session's notification service; tests record them.
#include <string>

namespace varkesto::state {

/// One notification: its texts and the history row a click presents.
struct DesktopNotification {
  std::string title;
  std::string body;
  std::string transactionId;  ///< the record's id, "" when it has no row

  bool operator==(const DesktopNotification&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  /// Shows `notification`; a desktop without a notification service shows nothing.
  virtual void notify(const DesktopNotification& notification) = 0;
};

}  // namespace varkesto::state
