#pragma once
// Whether the window is shown and has the focus, told to a callback at each change.

#include <gtk/gtk.h>

#include <functional>

namespace varkesto::host {

class WindowWatch {
 public:
  using Callback = std::function<void(bool shown, bool focused)>;
  /// Watches `window` (which may be destroyed before the watch); `changed` runs at each change of
  /// either, shown meaning mapped and not minimised.
  WindowWatch(GtkWindow* window, Callback changed);
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;
  /// Disconnects from the window: no callback after this.
  ~WindowWatch();

 private:
  static void onActive(GObject*, GParamSpec*, gpointer self);
  static gboolean onEvent(GtkWidget*, GdkEvent*, gpointer self);
  void report();

  GtkWindow* window_;
  Callback changed_;
  gulong handlers_[4] = {};
  bool known_ = false, shown_ = false, focused_ = false;
};

}  // namespace varkesto::host
