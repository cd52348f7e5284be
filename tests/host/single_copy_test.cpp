// One copy per data directory, with the real program on private session buses under the test's
// X display: a second start on the same directory shows the running window (un-minimised) and
// exits, one on another directory opens its own window, and a copy on another bus is refused by
// the directory's lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/instance_lock.hpp"
#include "tests/host/private_bus.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace varkesto::host::testing {
namespace {

using namespace std::chrono_literals;
using platform::GObjectPtr;

// The window manager's view of the display: who owns which window, and its state.
class Screen {
 public:
  explicit Screen(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
  ~Screen() {
    if (x_) XCloseDisplay(x_);
  }
  bool open() const { return x_; }

  /// The managed window of process `pid`, if the window manager lists one.
  std::optional<Window> windowOf(pid_t pid) {
    for (unsigned long w : property(DefaultRootWindow(x_), "_NET_CLIENT_LIST", XA_WINDOW)) {
      auto owner = property(w, "_NET_WM_PID", XA_CARDINAL);
      if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid) return w;
    }
    return std::nullopt;
  }
  bool minimised(Window w) {
    auto state = property(w, "WM_STATE", atom("WM_STATE"));
    return !state.empty() && state[0] == IconicState;
  }
  bool active(Window w) {
    auto a = property(DefaultRootWindow(x_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return !a.empty() && a[0] == w;
  }
  void minimise(Window w) {
    XIconifyWindow(x_, w, DefaultScreen(x_));
    XFlush(x_);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(x_, name, False); }
  std::vector<unsigned long> property(Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(x_, w, atom(name), 0, 1024, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  }
  Display* x_;
};

// Looks every 50 ms until `done` or `limit`; true when `done`. Nothing here needs the main loop.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_usleep(50'000);
  }
  return true;
}

// The program with a home, an optional XDG_DATA_HOME and a bus of its own choosing.
struct Start {
  std::string home, dataHome, bus;
};

class SingleCopy : public ::testing::Test {
 protected:
  // Declared after the test's homes and buses: the copies end (SIGTERM, as a logout) before
  // their directories and buses go.
  struct Running {
    std::vector<GObjectPtr<GSubprocess>> list;
    ~Running() {
      for (auto& p : list) {
        g_subprocess_send_signal(p.get(), SIGTERM);
        g_subprocess_wait(p.get(), nullptr, nullptr);
      }
    }
  };
  void SetUp() override {
    // Read once: a private bus unsets it for the rest of the process.
    static const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    if (display.empty()) GTEST_SKIP() << "needs an X display (scripts/with-display)";
    display_ = display;
  }

  GObjectPtr<GSubprocess> launch(const Start& s, GSubprocessFlags flags) {
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
    g_subprocess_launcher_setenv(launcher.get(), "HOME", s.home.c_str(), TRUE);
    if (s.dataHome.empty())
      g_subprocess_launcher_unsetenv(launcher.get(), "XDG_DATA_HOME");
    else
      g_subprocess_launcher_setenv(launcher.get(), "XDG_DATA_HOME", s.dataHome.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", s.bus.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "DISPLAY", display_.c_str(), TRUE);
    GError* error = nullptr;
    GObjectPtr<GSubprocess> p(
        g_subprocess_launcher_spawn(launcher.get(), &error, VARKESTO_DESKTOP, nullptr));
    EXPECT_TRUE(p) << (error ? error->message : "");
    g_clear_error(&error);
    return p;
  }
  // A first copy, running until the test ends, and its window.
  Window startFirst(Running& running, Screen& screen, const Start& s) {
    // Its standard error is never read: silenced, so it cannot fill a pipe and stall.
    running.list.push_back(launch(s, G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    pid_t pid = std::stoi(g_subprocess_get_identifier(running.list.back().get()));
    std::optional<Window> w;
    EXPECT_TRUE(waitFor([&] { return (w = screen.windowOf(pid)).has_value(); }, 30s))
        << "no window of the first copy";
    return w.value_or(0);
  }
  // A start that should end by itself: its exit status and what it wrote to standard error.
  std::pair<int, std::string> startAndWait(const Start& s) {
    auto p = launch(s, G_SUBPROCESS_FLAGS_STDERR_PIPE);
    gchar* err = nullptr;
    g_subprocess_communicate_utf8(p.get(), nullptr, nullptr, nullptr, &err, nullptr);
    std::string text = err ? err : "";
    g_free(err);
    return {g_subprocess_get_if_exited(p.get()) ? g_subprocess_get_exit_status(p.get()) : -1, text};
  }

  std::string display_;
};

TEST_F(SingleCopy, a_second_start_on_one_bus_shows_its_directory_s_window_unminimised) {
  varkesto::testing::TempDir home, other;
  PrivateBus bus;
  Screen screen(display_);
  ASSERT_TRUE(screen.open());
  Running running;
  const Start usual{home.path().string(), "", bus.address()};
  const Start elsewhere{other.path().string(), (other.path() / "data").string(), bus.address()};
  Window first = startFirst(running, screen, usual);
  // Another data directory on the same bus is another wallet: its own window.
  Window second = startFirst(running, screen, elsewhere);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  // Started again, each directory's copy comes back, minimised or not; none opens another.
  for (int round = 0; round < 5; ++round) {
    for (auto [window, start] : {std::pair{first, usual}, std::pair{second, elsewhere}}) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + start.home);
      screen.minimise(window);
      ASSERT_TRUE(waitFor([&] { return screen.minimised(window); }, 10s));
      auto [status, err] = startAndWait(start);
      EXPECT_EQ(status, 0) << err;
      EXPECT_TRUE(waitFor([&] { return !screen.minimised(window) && screen.active(window); }, 10s))
          << "the running window stayed "
          << (screen.minimised(window) ? "minimised" : "in the back");
    }
  }
}

TEST_F(SingleCopy, a_copy_on_another_bus_is_refused_by_the_directory_s_lock) {
  varkesto::testing::TempDir home;
  PrivateBus one;
  const std::string firstBus = one.address();
  PrivateBus two;
  Screen screen(display_);
  ASSERT_TRUE(screen.open());
  Running running;
  ASSERT_NE(startFirst(running, screen, {home.path().string(), "", firstBus}), 0u);
  auto [status, err] = startAndWait({home.path().string(), "", two.address()});
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find(alreadyRunningMessage(home.path() / ".local/share/com.varkesto.desktop")),
            std::string::npos)
      << err;
}

TEST(application_id, one_name_per_data_directory) {
  varkesto::testing::TempDir home;
  const auto usual = home.path() / ".local/share/com.varkesto.desktop";
  EXPECT_EQ(applicationId(usual, usual), "com.varkesto.desktop");
  EXPECT_EQ(applicationId(home.path() / ".local/share/../share/com.varkesto.desktop", usual),
            "com.varkesto.desktop");
  const std::string a = applicationId(home.path() / "a", usual);
  EXPECT_EQ(a, applicationId(home.path() / "a", usual));
  EXPECT_NE(a, applicationId(home.path() / "b", usual));
  EXPECT_TRUE(g_application_id_is_valid(a.c_str())) << a;
}

}  // namespace
}  // namespace varkesto::host::testing
