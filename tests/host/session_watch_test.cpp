/*
 * Checks which D-Bus signals make SessionWatch call back, using real signals on a private bus. An
 * emitter connection sends them, the daemon routes them to the connection the watch listens on,
 * and a Recorder keeps the reported reasons in order of arrival. Callbacks arrive while runUntil
 * turns the main loop, so tests wait there before they compare. Other tests cover the watch's own
 * search for the buses, the case of no bus, and destruction while a signal or a lookup is still
 * pending.
 */
#include "host/session_watch.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/host/private_bus.hpp"

namespace varkesto::host {
namespace {

using testing::PrivateBus;
using testing::runUntil;
using Reason = SessionWatch::Reason;

constexpr const char* kFreedesktop = "org.freedesktop.ScreenSaver";
constexpr const char* kGnome = "org.gnome.ScreenSaver";
constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

void emit(GDBusConnection* from, const char* path, const char* interface, const char* member,
          GVariant* parameters) {
  // ASSERT leaves only this helper, not the calling test, which goes on to its own wait. The null
  // destination makes the signal a broadcast, delivered to the connections that subscribed to it.
  ASSERT_TRUE(
      g_dbus_connection_emit_signal(from, nullptr, path, interface, member, parameters, nullptr));
  // Emitting only queues the message; the flush blocks until it has been written out to the bus.
  g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

void screenSaver(GDBusConnection* from, const char* interface, bool active) {
  // Both interfaces are sent from this one path, so a watch that insisted on a different path
  // would miss them.
  emit(from, "/ScreenSaver", interface, "ActiveChanged", g_variant_new("(b)", active));
}

void prepareForSleep(GDBusConnection* from, bool sleeping) {
  emit(from, "/org/freedesktop/login1", kManager, "PrepareForSleep",
       g_variant_new("(b)", sleeping));
}

struct Recorder {
  std::vector<Reason> reasons;
  SessionWatch::LockNow callback() {
    // Captures this, so the recorder must outlive the watch and stay where it is. The tests
    // declare it before the watch, which destroys it afterwards.
    return [this](Reason r) { reasons.push_back(r); };
  }
};

struct SignalCase {
  const char* name;
  bool ownsLogin1;  // the emitter holds the login1 name
  // A plain function pointer: the lambdas in the table cannot capture, and get the emitter as
  // their argument.
  void (*send)(GDBusConnection*);
  // Empty when the signal must not cause a callback.
  std::optional<Reason> locks;
};

const SignalCase kSignals[] = {
    {"freedesktop screen saver on", false, [](auto* c) { screenSaver(c, kFreedesktop, true); },
     Reason::ScreenLocked},
    {"gnome screen saver on", false, [](auto* c) { screenSaver(c, kGnome, true); },
     Reason::ScreenLocked},
    {"freedesktop screen saver off", false, [](auto* c) { screenSaver(c, kFreedesktop, false); },
     std::nullopt},
    {"gnome screen saver off", false, [](auto* c) { screenSaver(c, kGnome, false); }, std::nullopt},
    {"screen saver with a text argument", false,
     [](auto* c) {
       // The right name with the wrong type, (s) in place of (b): it must be ignored, not read as
       // a boolean.
       emit(c, "/ScreenSaver", kGnome, "ActiveChanged", g_variant_new("(s)", "true"));
     },
     std::nullopt},
    {"login1 about to sleep", true, [](auto* c) { prepareForSleep(c, true); }, Reason::Sleep},
    {"login1 woken up", true, [](auto* c) { prepareForSleep(c, false); }, std::nullopt},
    {"sleep from a sender without the login1 name", false,
     [](auto* c) { prepareForSleep(c, true); }, std::nullopt},
};

// Each case's signal is followed by a screen-lock signal from the same sender: the bus keeps
// one sender's order, so once that one has arrived, the case's own has been seen or dropped.
// One test per case, so each runs in a process of its own with its own bus (a private bus may
// leave the process's session connection behind: tests/host/private_bus.cpp).
// Named in test output by its case.
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class session_watch_signal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(session_watch_signal, locks_on_exactly_the_signals_that_mean_it) {
  const SignalCase& c = GetParam();
  SCOPED_TRACE(c.name);
  PrivateBus bus;
  auto watched = bus.connect();
  auto emitter = bus.connect();
  // The name has to be owned before the signal goes out, since a message carries only its sender's
  // unique name and the link to login1 exists only through that ownership.
  if (c.ownsLogin1) PrivateBus::own(emitter.get(), kLogin1);
  Recorder recorder;
  SessionWatch watch(watched.get(), watched.get(), recorder.callback());
  // With connections handed in there is no bus to look up, so the watch is settled before the main
  // loop has run.
  ASSERT_TRUE(watch.settled());
  // The emitter is another connection, and the daemon keeps no order between the two: without this
  // wait a signal could be routed before the watch's subscriptions exist.
  PrivateBus::roundTrip(watched.get());

  c.send(emitter.get());
  screenSaver(emitter.get(), kFreedesktop, true);
  // The count matters when the case itself reports ScreenLocked: the last reason already matches
  // after the first signal, and only the size of 2 makes the wait include the second. A case that
  // must not lock is done at 1.
  ASSERT_TRUE(runUntil([&] {
    return !recorder.reasons.empty() && recorder.reasons.back() == Reason::ScreenLocked &&
           recorder.reasons.size() >= (c.locks ? 2u : 1u);
  }));
  std::vector<Reason> expected;
  if (c.locks) expected.push_back(*c.locks);
  expected.push_back(Reason::ScreenLocked);
  EXPECT_EQ(recorder.reasons, expected);
}

INSTANTIATE_TEST_SUITE_P(table, session_watch_signal, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           std::string name = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "login1
                           // woken up" becomes "login1_woken_up". Case names must still differ
                           // after this. The cast keeps isalnum defined for negative chars.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(session_watch, finds_the_session_and_system_buses_itself) {
  PrivateBus bus;
  // Comes after PrivateBus, which unsets this variable, and before the watch, which looks the
  // buses up. Both bus types now lead to the same daemon.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  auto emitter = bus.connect();
  PrivateBus::own(emitter.get(), kLogin1);
  Recorder recorder;
  SessionWatch watch(recorder.callback());
  ASSERT_TRUE(runUntil([&] { return watch.settled(); }));
  for (auto type : {G_BUS_TYPE_SESSION, G_BUS_TYPE_SYSTEM}) {
    // Gives the process's shared connection of that type; a round trip on a fresh one from
    // bus.connect() would say nothing about subscriptions made on the shared one.
    platform::GObjectPtr<GDBusConnection> same(g_bus_get_sync(type, nullptr, nullptr));
    PrivateBus::roundTrip(same.get());
  }

  prepareForSleep(emitter.get(), true);
  screenSaver(emitter.get(), kGnome, true);
  ASSERT_TRUE(runUntil([&] { return recorder.reasons.size() == 2; }));
  EXPECT_EQ(recorder.reasons, (std::vector<Reason>{Reason::Sleep, Reason::ScreenLocked}));
}

TEST(session_watch, no_callback_after_the_watch_is_gone) {
  PrivateBus bus;
  auto watched = bus.connect();
  auto emitter = bus.connect();
  Recorder recorder, sentinel;
  auto watch = std::make_unique<SessionWatch>(watched.get(), watched.get(), recorder.callback());
  // Hears the same signal and outlives the first watch. Its report proves that the signal arrived,
  // so an empty recorder cannot be explained by a lost one.
  SessionWatch later(watched.get(), nullptr, sentinel.callback());
  PrivateBus::roundTrip(watched.get());
  screenSaver(emitter.get(), kGnome, true);
  // Received and queued on the main loop, but not yet dispatched: the destroyed watch must drop it.
  g_usleep(100000);
  watch.reset();
  ASSERT_TRUE(runUntil([&] { return !sentinel.reasons.empty(); }));
  EXPECT_TRUE(recorder.reasons.empty());
}

TEST(session_watch, without_any_bus_it_settles_quietly_and_never_calls) {
  varkesto::testing::TempDir dir;
  testing::pointAtNoBus(dir);
  Recorder recorder;
  ::testing::internal::CaptureStderr();
  {
    // The watch ends with this block, before the output is read, so whatever it prints on
    // destruction is counted too.
    SessionWatch watch(recorder.callback());
    EXPECT_TRUE(runUntil([&] { return watch.settled(); }));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recorder.reasons.empty());
  // One line covers both failures: the checks below find the session bus at its start and the
  // system bus further along.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("Session watch: no session bus (", 0), 0u) << err;
  EXPECT_NE(err.find("; no system bus ("), std::string::npos) << err;
}

TEST(session_watch, destroyed_while_it_looks_for_the_buses) {
  varkesto::testing::TempDir dir;
  testing::pointAtNoBus(dir);
  Recorder recorder;
  ::testing::internal::CaptureStderr();
  { SessionWatch watch(recorder.callback()); }
  // The lookups end after the watch; their callbacks must not touch it (ASan would tell).
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  // A completed search without buses prints a line, as the test above shows. Here the watch is
  // gone before the loop turns, so even that line must not appear.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(recorder.reasons.empty());
}

}  // namespace
}  // namespace varkesto::host
