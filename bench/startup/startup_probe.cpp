// Starts a program and watches it from outside, on the X display it draws to:
//   startup_probe SETTLE_MS COMMAND [ARG...]
// Prints one line:
//   window_ms=N first_paint_ms=N splash_ms=N shown_ms=N settled_ms=N rss_kib=N pss_kib=N
//   processes=NAME:PSS_KIB,...
// Times run from just before the process starts. window_ms: its window is first on screen.
// first_paint_ms: the first frame of that window with a colour of the page's own (its background
// counts). splash_ms: the first frame showing the splash's blue logo (the bare page's blue tile),
// i.e. the page's own drawing rather than a background colour. shown_ms: the first frame that
// matches the one at SETTLE_MS (under 2 % of the sampled pixels differ, so a ticking clock still
// matches); settled_ms: the first from which every later frame matches it. Memory: at SETTLE_MS,
// Rss and Pss from /proc/<pid>/smaps_rollup summed over the process and every descendant (WebKit's
// web and network processes). Frames are 32 rows across the window, polled every 5 ms, so times are
// late by up to one poll plus one capture (a few ms). The process tree is ended afterwards.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/startup/process_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 32;
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr double kSettledFraction = 0.02;

struct Frame {
  double ms;
  int width, height;
  std::vector<unsigned long> pixels;  // kRows rows of `width` pixels
};

int ignoreXErrors(Display*, XErrorEvent*) {
  return 0;
}  // a window may vanish mid-request

std::optional<unsigned long> cardinal(Display* d, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return std::nullopt;
  std::optional<unsigned long> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

// The managed top-level window whose _NET_WM_PID is `pid`, from the window manager's client list.
Window findWindow(Display* d, pid_t pid) {
  const Atom clients = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), clients, 0, 1024, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success ||
      !data)
    return None;
  Window found = None;
  const auto* list = reinterpret_cast<Window*>(data);
  for (unsigned long i = 0; i < count && found == None; ++i)
    if (cardinal(d, list[i], wmPid) == static_cast<unsigned long>(pid)) found = list[i];
  XFree(data);
  return found;
}

std::optional<Frame> capture(Display* d, Window w, double ms) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return std::nullopt;
  Frame f{ms, a.width, a.height, {}};
  f.pixels.reserve(static_cast<size_t>(kRows) * a.width);
  for (int r = 0; r < kRows; ++r) {
    XImage* row =
        XGetImage(d, w, 0, (2 * r + 1) * a.height / (2 * kRows), a.width, 1, AllPlanes, ZPixmap);
    if (!row) return std::nullopt;
    for (int x = 0; x < a.width; ++x) f.pixels.push_back(XGetPixel(row, x, 0) & 0xffffff);
    XDestroyImage(row);
  }
  return f;
}

// Before the page draws, the window shows only black (not yet drawn), the web view's default
// white or the GTK theme's window background (Adwaita's #f6f5f4 here).
bool painted(const Frame& f) {
  for (unsigned long p : f.pixels)
    if (p != 0x000000 && p != 0xffffff && p != 0xf6f5f4) return true;
  return false;
}

// The shield of the splash logo and the bare page's tile are both a clear blue; nothing else on
// either first screen is.
bool showsLogo(const Frame& f) {
  for (unsigned long p : f.pixels) {
    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    if (b > 150 && b > r + 80 && b > g + 40) return true;
  }
  return false;
}

bool matches(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return false;
  size_t differ = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differ += a.pixels[i] != b.pixels[i];
  return differ < kSettledFraction * a.pixels.size();
}

long rollupKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool alive(pid_t pid) {
  return kill(pid, 0) == 0;
}

// SIGTERM to the program, then to what it left behind; SIGKILL to whatever stays 3 s.
void end(pid_t root, const std::vector<pid_t>& tree) {
  kill(root, SIGTERM);
  for (int i = 0; i < 300 && waitpid(root, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(root, nullptr, WNOHANG) == 0) {
    kill(root, SIGKILL);
    waitpid(root, nullptr, 0);
  }
  for (pid_t p : tree)
    if (p != root && alive(p)) kill(p, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    bool any = false;
    for (pid_t p : tree) any = any || (p != root && alive(p));
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t p : tree)
    if (p != root && alive(p)) kill(p, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_probe SETTLE_MS COMMAND [ARG...]\n");
    return 2;
  }
  const auto settle = std::chrono::milliseconds(std::atol(argv[1]));
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "startup_probe: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignoreXErrors);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("startup_probe: exec");
    _exit(127);
  }
  const auto since = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  std::vector<Frame> frames;  // only frames that differ from the one before
  Window window = None;
  while (Clock::now() - start < settle) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "startup_probe: %s exited early\n", argv[2]);
      return 1;
    }
    if (window == None) window = findWindow(d, pid);
    if (window != None) {
      auto f = capture(d, window, since());
      if (f &&
          (frames.empty() || f->pixels != frames.back().pixels || f->width != frames.back().width))
        frames.push_back(std::move(*f));
    }
    std::this_thread::sleep_for(kPoll);
  }
  std::optional<Frame> last = window == None ? std::nullopt : capture(d, window, since());
  const auto tree = processTree(pid);
  long rss = 0, pss = 0;
  std::string names;
  for (pid_t p : tree) {
    rss += rollupKib(p, "Rss");
    pss += rollupKib(p, "Pss");
    if (!names.empty()) names += ',';
    names += comm(p) + ":" + std::to_string(rollupKib(p, "Pss"));
  }
  end(pid, tree);
  XCloseDisplay(d);

  if (!last) {
    std::fprintf(stderr, "startup_probe: no window of %s was shown\n", argv[2]);
    return 1;
  }
  std::optional<double> firstPaint, splash, shown, settled;
  for (const Frame& f : frames) {
    if (!firstPaint && painted(f)) firstPaint = f.ms;
    if (!splash && showsLogo(f)) splash = f.ms;
    if (!shown && matches(f, *last)) shown = f.ms;
  }
  for (auto f = frames.rbegin(); f != frames.rend() && matches(*f, *last); ++f) settled = f->ms;
  if (!firstPaint || !splash || !shown || !settled) {
    std::fprintf(stderr, "startup_probe: the window never painted its splash\n");
    return 1;
  }
  std::printf(
      "window_ms=%.0f first_paint_ms=%.0f splash_ms=%.0f shown_ms=%.0f settled_ms=%.0f "
      "rss_kib=%ld pss_kib=%ld processes=%s\n",
      frames.front().ms, *firstPaint, *splash, *shown, *settled, rss, pss, names.c_str());
  return 0;
}
