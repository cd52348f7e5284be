#include "host/window_watch.hpp"

namespace varkesto::host {

WindowWatch::WindowWatch(GtkWindow* window, Callback changed)
    : window_(window), changed_(std::move(changed)) {
  // The window may go first (its close ends the program): nothing is disconnected from it then.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  handlers_[0] = g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
  const char* events[] = {"window-state-event", "map-event", "unmap-event"};
  for (int i = 0; i < 3; ++i)
    handlers_[i + 1] = g_signal_connect(window_, events[i], G_CALLBACK(onEvent), this);
  report();
}

WindowWatch::~WindowWatch() {
  if (!window_) return;
  for (gulong h : handlers_)
    if (h) g_signal_handler_disconnect(window_, h);
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

void WindowWatch::onActive(GObject*, GParamSpec*, gpointer self) {
  static_cast<WindowWatch*>(self)->report();
}

// The three events share this shape; FALSE lets GTK's own handlers run as well.
gboolean WindowWatch::onEvent(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowWatch*>(self)->report();
  return FALSE;
}

void WindowWatch::report() {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  bool shown = gtk_widget_get_mapped(widget) && !iconified;
  bool focused = shown && gtk_window_is_active(window_);
  if (known_ && shown == shown_ && focused == focused_) return;
  known_ = true;
  shown_ = shown;
  focused_ = focused;
  changed_(shown, focused);
}

}  // namespace varkesto::host
