/*
 * Asks the user for a file name and writes the given text there. save() builds the chooser and
 * suspends on ChooserAnswer, which resumes it either from the chooser's response or from an idle
 * callback queued when the program closes. An empty path stands for "no file chosen", and save()
 * then returns nullopt without writing.
 */
#include "host/file_export.hpp"

#include <coroutine>
#include <optional>

#include "platform/shutdown.hpp"

#include "state/state_error.hpp"

namespace varkesto::host {
namespace {

// Shows the chooser and resumes the awaiting flow with the chosen path ("" when cancelled). At
// the program's close an open chooser counts as cancelled, on the next loop turn, so the
// controller's bounded end is not held by a question nobody can answer any more.
struct ChooserAnswer {
  GtkFileChooserNative* chooser;
  std::string path;
  std::coroutine_handle<> waiting;
  guint closing = 0;
  std::optional<platform::detail::ShutdownHook> atClose;

  ChooserAnswer(GtkFileChooserNative* c) : chooser(c) {}
  ChooserAnswer(const ChooserAnswer&) = delete;
  ChooserAnswer& operator=(const ChooserAnswer&) = delete;
  ~ChooserAnswer() {
    if (closing) g_source_remove(closing);
    g_signal_handlers_disconnect_by_data(chooser, this);
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    waiting = h;
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                       auto* self = static_cast<ChooserAnswer*>(p);
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                         // Without a local file name the path stays empty and counts as cancelled.
                         if (file) self->path = file;
                         g_free(file);
                       }
                       self->finish();
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    atClose.emplace([this] {
      // `closing` holds the id of the pending idle source; testing it keeps a repeated call from
      // queueing a second one.
      if (!closing) closing = g_idle_add(&ChooserAnswer::cancelAtClose, this);
    });
    // Covers a chooser opened when the close has already begun.
    if (platform::shuttingDown()) closing = g_idle_add(&ChooserAnswer::cancelAtClose, this);
  }
  std::string await_resume() { return std::move(path); }

  // The signal handler and the shutdown hook go first, so neither can fire for a question already
  // answered. resume() must stay last: the flow may run to its end and destroy this object before
  // it returns, so neither this method nor its callers may touch members afterwards.
  void finish() {
    g_signal_handlers_disconnect_by_data(chooser, this);
    atClose.reset();
    waiting.resume();
  }
  static gboolean cancelAtClose(gpointer p) {
    auto* self = static_cast<ChooserAnswer*>(p);
    // Returning G_SOURCE_REMOVE ends this source; a leftover id would make the destructor, which
    // may run inside finish(), remove it as well.
    self->closing = 0;
    self->path.clear();
    // Hiding a native dialog emits no response, so finish() has to be called directly.
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(self->chooser));
    self->finish();
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

void writeFileAtomically(const std::string& file, const std::string& content) {
  GError* error = nullptr;
  // The length is passed explicitly, so content with embedded NUL bytes is written whole.
  if (!g_file_set_contents(file.c_str(), content.data(), static_cast<gssize>(content.size()),
                           &error)) {
    std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw state::StateError("Failed to write " + file + ": " + reason);
  }
}

// Both strings are taken by value because the coroutine keeps them across its suspension:
// `content` is not read until the user has answered.
platform::Task<std::optional<std::string>> FileChooserSaver::save(std::string suggestedName,
                                                                  std::string content) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Export history", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  // Documents where the desktop names one, else home: never the program's working directory.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  // The null test comes first, since GLib returns null where no documents folder is configured.
  gtk_file_chooser_set_current_folder(
      GTK_FILE_CHOOSER(chooser),
      folder && g_file_test(folder, G_FILE_TEST_IS_DIR) ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggestedName.c_str());
  GtkFileFilter* csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "CSV files");
  gtk_file_filter_add_pattern(csv, "*.csv");
  // The chooser takes over the filter's floating reference, so it is not released here. The filter
  // affects what is listed, not the name the user types.
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), csv);
  // A named awaiter: g++ 12 frees a braced temporary's members twice inside co_await.
  ChooserAnswer answer(chooser);
  std::string path = co_await answer;
  g_object_unref(chooser);
  if (path.empty()) co_return std::nullopt;
  writeFileAtomically(path, content);
  co_return path;
}

}  // namespace varkesto::host
