// Idle cost: the CPU share of one core that a still window takes, summed over this process and
// WebKit's processes, measured while nothing on screen moves but what the page itself animates.
//   idle_cpu bare|dashboard|2fa|minimised|2fa-minimised [SETTLE_S MEASURE_S]
// "bare" is the bare WebKitGTK window of bare_window; the others build the program (host::App)
// in this process, in the HOME the caller prepared (a saved wallet), with its services on a
// closed port so no request is answered. Prints "idle_cpu mode=... cpu_pct=...".
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/startup/process_tree.hpp"
#include "host/app.hpp"

namespace {

constexpr const char* kBarePage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#15171c\"><div style=\"width:72px;height:72px;border-radius:16px;"
    "background:#3b82f6\"></div></body></html>";

// Runs the main loop for `seconds`, sleeping while it has nothing to do (the measuring itself
// must not wake the process).
void runFor(double seconds) {
  bool done = false;
  g_timeout_add(
      static_cast<guint>(seconds * 1000),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// utime + stime of a process and its reaped children, in clock ticks.
long long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

std::map<pid_t, long long> treeTicks() {
  std::map<pid_t, long long> ticks;
  for (pid_t pid : processTree(getpid())) ticks[pid] = cpuTicks(pid);
  return ticks;
}

// Runs `script` in the page and waits for it to end.
void evalInPage(WebKitWebView* view, const char* script) {
  bool done = false;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: idle_cpu bare|dashboard|2fa|minimised|2fa-minimised [S M]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const double settle = argc > 2 ? std::stod(argv[2]) : 6,
               measure = argc > 3 ? std::stod(argv[3]) : 10;
  gtk_init(nullptr, nullptr);
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<varkesto::host::App> app;
  if (mode == "bare") {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 900, 650);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kBarePage, "about:blank");
    gtk_widget_show_all(GTK_WIDGET(window));
  } else {
    // As host/main sets it: the page is painted on the CPU.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    const std::string closed = "http://127.0.0.1:1";
    app = std::make_unique<varkesto::host::App>(
        varkesto::state::Settings{closed, closed, "https://explorer.invalid", closed,
                                  "https://maker.invalid", "https://social.invalid"});
    window = app->window().window();
    view = app->window().view();
  }
  runFor(settle);
  if (mode.rfind("2fa", 0) == 0) {
    evalInPage(view, "document.querySelector(\"button[aria-label='2FA Recovery']\")?.click();");
    runFor(2);
  }
  // A script to try a change to the page before measuring (IDLE_CPU_SCRIPT), for finding causes.
  if (const char* script = g_getenv("IDLE_CPU_SCRIPT")) {
    evalInPage(view, script);
    runFor(1);
  }
  if (mode.find("minimised") != std::string::npos) {
    gtk_window_iconify(window);
    runFor(2);
  }
  auto before = treeTicks();
  const gint64 start = g_get_monotonic_time();
  runFor(measure);
  auto after = treeTicks();
  const double elapsed = (g_get_monotonic_time() - start) / 1e6;
  long long used = 0;
  for (const auto& [pid, ticks] : after) used += ticks - (before.count(pid) ? before[pid] : 0);
  const double pct = 100.0 * used / sysconf(_SC_CLK_TCK) / elapsed;
  std::printf("idle_cpu mode=%s cpu_pct=%.2f processes=%zu\n", mode.c_str(), pct, after.size());
  return 0;
}
