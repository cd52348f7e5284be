// Idle cost: the CPU share of one core that a still window takes, and the memory it holds, summed
// over this process and WebKit's processes, measured while nothing on screen moves but the clock.
//   idle_cpu MODE [SETTLE_S MEASURE_S]
// "bare" is the bare WebKitGTK window of bare_window; "bare-ticking" the same with a text that
// changes once a second, painted on the CPU as the program paints (the like-for-like baseline).
// The other modes build the program (host::App) in this process, in the HOME the caller prepared
// (a saved wallet with its keys in the clear), with its services on a closed port so no request
// is answered; the wallet is protected with a password first, as its dialog asks, then the view
// of MODE is opened: dashboard, send, receive, 2fa, shards, settings (the lock settings in Shard
// Health), addressbook, detail (the newest transfer's), minimised, 2fa-minimised. "scroll"
// scrolls the history from top to bottom, a step per frame, instead of sitting still.
// IDLE_CPU_RECORDS=N stores N history records first (the store's own code); IDLE_CPU_SCRIPT runs
// a script in the page before measuring. Prints one line "idle_cpu mode=... key=value...".
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bench/startup/process_tree.hpp"
#include "bench/startup/seed_history.hpp"
#include "host/app.hpp"
#include "tests/host/page_script.hpp"

namespace {

constexpr const char* kBarePage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#15171c\"><div style=\"width:72px;height:72px;border-radius:16px;"
    "background:#3b82f6\"></div></body></html>";

// The bare page with a clock in a bottom bar, changed once a second as the program's status bar.
constexpr const char* kTickingPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#15171c\"><div style=\"width:72px;height:72px;border-radius:16px;"
    "background:#3b82f6\"></div><footer style=\"position:fixed;left:0;right:0;bottom:0;"
    "height:28px;padding:0 16px;display:flex;align-items:center;color:#9ca3af;"
    "font:12px sans-serif;background:#0f1115\"><span id=clock></span></footer><script>"
    "const tick=()=>{document.getElementById('clock').textContent="
    "new Date().toISOString().slice(0,19).replace('T',' ')+' UTC'};tick();setInterval(tick,1000)"
    "</script></body></html>";

constexpr const char* kPassword = "bench idle password";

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

// The lines of /proc/<pid>/<file> that start with `field` + ":", as a number.
long long procField(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  return 0;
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

using varkesto::testing::evalInPage;

// Waits up to `seconds` for `condition` (a page expression) to hold, looking every 20 ms.
bool waitFor(WebKitWebView* view, const std::string& condition, double seconds) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (g_get_monotonic_time() < end) {
    if (evalInPage(view, "return !!(" + condition + ");") == "true") return true;
    runFor(0.02);
  }
  return false;
}

// Chooses the password the dialog asks for (or types it at the unlock screen): the keys of the
// bench's wallet are in the clear until then.
void openWallet(WebKitWebView* view) {
  const std::string type = R"(
    const put = (sel, text) => { const f = document.querySelector(sel); f.focus(); f.value = text;
      f.dispatchEvent(new Event('input', { bubbles: true })); };
    const press = (text) => [...document.querySelectorAll('button')]
      .find((b) => b.textContent.trim() === text)?.click();
    const pw = ')" + std::string(kPassword) +
                           R"(';
    if (document.querySelector('#new-password')) {
      put('#new-password', pw); await new Promise((r) => setTimeout(r, 50));
      put('#new-password-repeat', pw); await new Promise((r) => setTimeout(r, 50));
      press('Encrypt Wallet');
    } else if (document.querySelector('#unlock-password')) {
      put('#unlock-password', pw); await new Promise((r) => setTimeout(r, 50));
      press('Unlock');
    }
    return 0;)";
  if (!waitFor(view, "document.querySelector('#new-password, #unlock-password')", 30)) {
    std::fprintf(stderr, "idle_cpu: no password field was shown\n");
    std::exit(1);
  }
  evalInPage(view, type);
  if (!waitFor(view, "document.querySelector('.dashboard') && !document.querySelector('.overlay')",
               60)) {
    std::fprintf(stderr, "idle_cpu: the dashboard did not show after the password\n");
    std::exit(1);
  }
}

// Opens the view of `mode` by the controls a user clicks; "" when it has none.
std::string viewScript(const std::string& mode) {
  const std::string press = R"(
    const press = (text) => { const b = [...document.querySelectorAll('button')].find((e) =>
      e.textContent.trim() === text || e.getAttribute('aria-label') === text); b?.click();
      return !!b; };
  )";
  if (mode == "send") return press + "return press('Send');";
  if (mode == "receive") return press + "return press('Receive');";
  if (mode.rfind("2fa", 0) == 0) return press + "return press('2FA Recovery');";
  if (mode == "shards") return press + "return press('Shard Health');";
  if (mode == "settings")
    return press + R"(press('Shard Health'); await new Promise((r) => setTimeout(r, 300));
      document.querySelector('.lock-choices')?.scrollIntoView({ block: 'center' });
      return !!document.querySelector('.lock-choices');)";
  if (mode == "addressbook") return press + "return press('Address book');";
  if (mode == "detail")
    return "const row = document.querySelector('.tx-row'); row?.click(); return !!row;";
  return "";
}

// Scrolls the history's scroller from top to bottom in `steps` steps, one per frame; the
// longest gap between frames, their count and the whole time.
std::string scrollScript(int steps) {
  return "const steps = " + std::to_string(steps) + R"(;
    const s = document.querySelector('.main');
    const end = s.scrollHeight - s.clientHeight;
    let worst = 0, frames = 0, rows = 0, last = performance.now();
    const t0 = last;
    await new Promise((done) => {
      const step = (t) => {
        worst = Math.max(worst, t - last); last = t; frames++;
        rows = Math.max(rows, document.querySelectorAll('.tx-row').length);
        if (s.scrollTop >= end - 1 || frames > steps + 50) return done();
        s.scrollTop = Math.min(end, s.scrollTop + Math.ceil(end / steps));
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    const seen = document.querySelector('.tx-row:last-child')?.textContent.length > 0;
    return `worst_frame_ms=${worst.toFixed(1)} frames=${frames} scroll_ms=${
      (performance.now() - t0).toFixed(0)} height_px=${end} rows_drawn_max=${rows} bottom=${seen}`;
  )";
}

constexpr const char* kClockText =
    "return document.querySelector('.statusbar .status-item > span')?.textContent ?? '';";

}  // namespace

int main(int argc, char** argv) {
  const gint64 started = g_get_monotonic_time();
  if (argc < 2) {
    std::fprintf(stderr, "usage: idle_cpu MODE [SETTLE_S MEASURE_S]  (see its source)\n");
    return 2;
  }
  const std::string mode = argv[1];
  const double settle = argc > 2 ? std::stod(argv[2]) : 6,
               measure = argc > 3 ? std::stod(argv[3]) : 10;
  const char* recordsText = g_getenv("IDLE_CPU_RECORDS");
  const std::size_t records = recordsText ? std::stoul(recordsText) : 0;
  const bool bare = mode.rfind("bare", 0) == 0;
  // As host/main sets it: the page is painted on the CPU (the bare window: as the caller set it,
  // the ticking one as the program).
  if (!bare || mode == "bare-ticking") g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!bare) seedHistory(varkesto::state::defaultDataDirectory(), records);
  const double seededS = (g_get_monotonic_time() - started) / 1e6;
  gtk_init(nullptr, nullptr);
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<varkesto::host::App> app;
  std::string extra;
  if (bare) {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 900, 650);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, mode == "bare-ticking" ? kTickingPage : kBarePage,
                              "about:blank");
    gtk_widget_show_all(GTK_WIDGET(window));
    runFor(settle);
  } else {
    const std::string closed = "http://127.0.0.1:1";
    const gint64 appStart = g_get_monotonic_time();
    app = std::make_unique<varkesto::host::App>(
        varkesto::state::Settings{closed, closed, "https://explorer.invalid", closed,
                                  "https://maker.invalid", "https://social.invalid"});
    window = app->window().window();
    view = app->window().view();
    // The history drawn (behind the password dialog): its first row, or its empty note. A
    // wallet already protected shows the unlock screen instead, and its history after it.
    constexpr const char* kHistory = "document.querySelector('.tx-row, .history .empty')";
    if (!waitFor(view, std::string(kHistory) + " || document.querySelector('#unlock-password')",
                 120)) {
      std::fprintf(stderr, "idle_cpu: the history was not drawn\n");
      return 1;
    }
    if (evalInPage(view, std::string("return !!") + kHistory + ";") == "true") {
      char times[96];
      std::snprintf(times, sizeof times, " seed_s=%.1f history_ms=%.0f", seededS,
                    (g_get_monotonic_time() - appStart) / 1e3);
      extra += times;
    }
    openWallet(view);
    runFor(settle);
    if (const std::string script = viewScript(mode); !script.empty()) {
      if (evalInPage(view, script) != "true") {
        std::fprintf(stderr, "idle_cpu: %s has nothing to open\n", mode.c_str());
        return 1;
      }
      runFor(2);
    }
  }
  // A script to try a change to the page before measuring (IDLE_CPU_SCRIPT), for finding causes.
  if (const char* script = g_getenv("IDLE_CPU_SCRIPT")) {
    extra += " script=" + evalInPage(view, script);
    runFor(1);
  }
  if (mode == "scroll") {
    std::printf("idle_cpu mode=%s records=%zu%s %s\n", mode.c_str(), records, extra.c_str(),
                evalInPage(view, scrollScript(400)).c_str());
    return 0;
  }
  const bool minimised = mode.find("minimised") != std::string::npos;
  if (minimised) {
    gtk_window_iconify(window);
    runFor(2);
  }
  const std::string clockBefore = bare ? "" : evalInPage(view, kClockText);
  // Experiment: the heap the load freed given back (IDLE_CPU_TRIM=1).
  if (g_getenv("IDLE_CPU_TRIM")) malloc_trim(0);
  auto before = treeTicks();
  const gint64 start = g_get_monotonic_time();
  runFor(measure);
  auto after = treeTicks();
  const double elapsed = (g_get_monotonic_time() - start) / 1e6;
  // Whether the status bar's clock moved meanwhile (read after: reading wakes the page).
  if (!bare)
    extra += evalInPage(view, kClockText) == clockBefore ? " clock=still" : " clock=ticking";
  long long used = 0, pss = 0, rss = 0, uss = 0;
  std::string byProcess, cpuBy;  // each process's PSS in MiB and CPU ticks, this one first
  for (const auto& [pid, ticks] : after) {
    const long long spent = ticks - (before.count(pid) ? before[pid] : 0);
    used += spent;
    if (!cpuBy.empty()) cpuBy += ',';
    cpuBy += std::to_string(spent);
    const long long own = procField(pid, "smaps_rollup", "Pss");
    pss += own;
    rss += procField(pid, "smaps_rollup", "Rss");
    uss += procField(pid, "smaps_rollup", "Private_Clean") +
           procField(pid, "smaps_rollup", "Private_Dirty");
    if (!byProcess.empty()) byProcess += ',';
    byProcess += std::to_string(own / 1024);
  }
  extra += " pss_mib_by_process=" + byProcess + " cpu_ticks_by_process=" + cpuBy;
  const double pct = 100.0 * used / sysconf(_SC_CLK_TCK) / elapsed;
  std::printf(
      "idle_cpu mode=%s records=%zu cpu_pct=%.2f pss_kib=%lld uss_kib=%lld rss_kib=%lld "
      "processes=%zu%s\n",
      mode.c_str(), records, pct, pss, uss, rss, after.size(), extra.c_str());
  return 0;
}
