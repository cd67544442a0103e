// A page the network failed is loaded again once the system reports the
// Internet back, and never while it stays away; a network that comes back
// in steps, a report during a reload and an application still out of
// reach are each mended; the watch on the network starts only once a load
// has failed for a network reason.
#include <windows.h>

#include "resilience.h"

namespace mirovela::test {
namespace {

using Clock = std::chrono::steady_clock;

struct NetworkCase {
  const char* completion;  // of navigation-completed
  bool waits;              // a network coming back mends it
};

class FailedNavigation : public ::testing::TestWithParam<NetworkCase> {};

// The network comes back in steps: nothing but the Internet counts, so the
// one reload comes at the Internet's report, after the local network's,
// "connected, no traffic" and IPv6's local network have been reported.
TEST_P(FailedNavigation, IsLoadedAgainOnlyWhenTheInternetComesBack) {
  const NetworkCase& c = GetParam();
  ProgramOptions o = withScript({"wait 200", std::string("navigation-completed ") + c.completion,
                                 "connectivity none", "wait 300", "connectivity local", "wait 300",
                                 "connectivity no-traffic", "wait 300", "connectivity local6",
                                 "wait 300", "connectivity internet", "wait 300", "close"});
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << c.completion << run.log;
  EXPECT_EQ(run.first("NetworkList.register")["hr"], "00000000");
  // The watch starts at the first load that failed for a network reason,
  // and only then.
  ASSERT_EQ(countOf(run, "NetworkList.Advise"), c.waits ? 1u : 0u) << c.completion << run.log;
  EXPECT_EQ(countOf(run, "NetworkList.create"), c.waits ? 1u : 0u) << c.completion;
  EXPECT_EQ(countOf(run, "WebView.Reload"), c.waits ? 1u : 0u) << c.completion << run.log;
  if (!c.waits) return;
  const auto calls = run.calls();
  std::size_t internet = std::string::npos;
  for (std::size_t i = 0, n = 0; i < calls.size(); ++i)
    if (calls[i] == "Script.connectivity" && ++n == 5) internet = i;
  ASSERT_NE(internet, std::string::npos);
  EXPECT_GT(indexOf(calls, "WebView.Reload"), internet) << c.completion;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailedNavigation,
    ::testing::Values(NetworkCase{"disconnected", true}, NetworkCase{"connection-aborted", true},
                      NetworkCase{"cannot-connect", true}, NetworkCase{"timeout", true},
                      NetworkCase{"host-name-not-resolved", true}, NetworkCase{"ok", false},
                      NetworkCase{"operation-canceled", false}, NetworkCase{"unknown", false}),
    [](const auto& info) { return rowName(info.param.completion); });

struct ConnectivityCase {
  const char* name;  // of the connectivity step
  bool network;      // the application can be reached through it
};

class Connectivity : public ::testing::TestWithParam<ConnectivityCase> {};

// Each report alone after the network was gone: only the Internet, over
// IPv4 or IPv6, is a network.
TEST_P(Connectivity, CountsOnlyTheInternet) {
  const ConnectivityCase& c = GetParam();
  ProgramOptions o =
      withScript({"wait 200", "navigation-completed cannot-connect", "connectivity none",
                  "wait 300", std::string("connectivity ") + c.name, "wait 500", "close"});
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << c.name << run.log;
  EXPECT_EQ(countOf(run, "WebView.Reload"), c.network ? 1u : 0u) << c.name << run.log;
}

INSTANTIATE_TEST_SUITE_P(Names, Connectivity,
                         ::testing::Values(ConnectivityCase{"internet", true},
                                           ConnectivityCase{"internet6", true},
                                           ConnectivityCase{"local", false},
                                           ConnectivityCase{"local6", false},
                                           ConnectivityCase{"no-traffic", false},
                                           ConnectivityCase{"0x3", false}),  // no traffic, 4 and 6
                         [](const auto& info) { return rowName(info.param.name); });

TEST(FailedNavigation, AReloadThatFailsAgainWaitsForTheNextReport) {
  ProgramOptions o = withScript(
      {"wait 200", "navigation-completed cannot-connect", "connectivity none", "wait 200",
       "connectivity internet", "wait 200", "navigation-completed cannot-connect", "wait 500",
       "connectivity none", "wait 200", "connectivity internet", "wait 200",
       "navigation-completed ok", "connectivity internet", "wait 200", "close"});
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "WebView.Reload"), 2u) << run.log;
}

// Loads that complete by themselves after a delay, failing while the
// stand-in network has no Internet or has had it for less than
// unreachableMs.
ProgramOptions timedLoads(std::vector<std::string> script, int unreachableMs) {
  ProgramOptions o = withScript(std::move(script));
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  o.env["MIROVELA_FAKE_NAVIGATION_MS"] = "600";
  o.env["MIROVELA_FAKE_UNREACHABLE_MS"] = std::to_string(unreachableMs);
  return o;
}

// The Internet reported again while the reload it caused is still under
// way, and that reload fails: the report is not lost, the page is loaded
// again at once.
TEST(NetworkDuringAReload, IsRememberedForWhenTheReloadFails) {
  ProgramOptions o = timedLoads({"connectivity none", "wait 1500", "connectivity internet",
                                 "wait 300", "connectivity internet", "wait 2500", "close"},
                                5000);
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "WebView.Reload"), 2u) << run.log;
}

// The same report during a reload that then succeeds: the page is fine,
// nothing is loaded again.
TEST(NetworkDuringAReload, LoadsNothingMoreOnceTheReloadSucceeded) {
  ProgramOptions o = timedLoads({"connectivity none", "wait 1500", "connectivity internet",
                                 "wait 300", "connectivity internet", "wait 2500", "close"},
                                1);
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "WebView.Reload"), 1u) << run.log;
  const auto completions = run.all("NavigationCompleted.raise");
  ASSERT_FALSE(completions.empty());
  EXPECT_EQ(completions.back()["success"], 1) << run.log;
}

// The times at which each WebView.Reload line showed up in the trace,
// until the page has loaded after rounds reloads or the patience ends.
std::vector<Clock::time_point> reloadTimes(ProgramRun& run, std::size_t rounds) {
  std::vector<Clock::time_point> times;
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until && run.running()) {
    const std::size_t n = countOf(run, "WebView.Reload");
    while (times.size() < n) times.push_back(Clock::now());
    if (times.size() >= rounds) break;
    Sleep(20);
  }
  return times;
}

// Reported up, still out of reach: tried again after a delay that doubles
// from the first up to the longest (the tests' build of the program, with
// delays of 400 ms up to 800 ms), until the application answers.
TEST(UnreachableApplication, IsTriedAgainWithAGrowingDelay) {
  ProgramOptions o =
      timedLoads({"connectivity none", "wait 1000", "connectivity internet", "wait 100000"}, 3500);
  o.program = "mirovela_quick_retry.exe";
  o.env["MIROVELA_FAKE_NAVIGATION_MS"] = "100";
  o.env["MIROVELA_TEST_RETRY_FIRST_MS"] = "400";
  o.env["MIROVELA_TEST_RETRY_LONGEST_MS"] = "800";
  std::vector<Clock::time_point> times;
  bool loaded = false;
  o.whileRunning = [&](ProgramRun& r) {
    // The report's reload, then retries at +400, +800, +800 ms (each after
    // a load of 100 ms) until the Internet has been up for 3.5 s.
    times = reloadTimes(r, 4);
    loaded = times.size() >= 4 && waitFor(
                                      "a load that succeeded",
                                      [&] {
                                        const auto done = r.all("NavigationCompleted.raise");
                                        return !done.empty() && done.back()["success"] == 1;
                                      },
                                      kPatience);
    PostMessageW(r.mainWindow(), WM_CLOSE, 0, 0);
  };
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  ASSERT_GE(times.size(), 4u) << run.log;
  EXPECT_TRUE(loaded) << run.log;
  using std::chrono::milliseconds;
  // Lower bounds only, as a loaded machine stretches every delay: each gap
  // holds the load before it (100 ms) and its delay, less what polling the
  // trace may misjudge; the third delay is not doubled beyond the longest
  // (it would be 1600 ms).
  EXPECT_GE(times[1] - times[0], milliseconds(100 + 400 - 100));
  EXPECT_GE(times[2] - times[1], milliseconds(100 + 800 - 100));
  EXPECT_GE(times[3] - times[2], milliseconds(100 + 800 - 100));
  EXPECT_THAT(run.log, ::testing::HasSubstr("trying again in 400 ms"));
  EXPECT_THAT(run.log, ::testing::HasSubstr("trying again in 800 ms"));
  EXPECT_THAT(run.log, ::testing::Not(::testing::HasSubstr("trying again in 1600 ms")));
}

// The network reported back while the browser is made again after its
// process ended: there is no browser to reload then, but the report
// counts, so the new browser's failed first load is tried again.
TEST(NetworkWhileTheBrowserIsMadeAgain, CountsForTheNewBrowser) {
  // The last step holds the scenario until the test closes the window: a
  // scenario that has ended starts again at the new browser's navigation.
  ProgramOptions o = timedLoads(
      {"connectivity none", "wait 1000", "process-failed browser-exited", "wait 100000"}, 1500);
  o.program = "mirovela_quick_retry.exe";
  o.env["MIROVELA_FAKE_NAVIGATION_MS"] = "100";
  o.env["MIROVELA_FAKE_REMAKE_CONNECTIVITY"] = "0x40";
  // Completions that take their time, as a real browser's do: the report
  // is then acted on from the message loop while the new browser is still
  // being made, not only once it is there.
  o.delayMs = 300;
  o.env["MIROVELA_TEST_RETRY_FIRST_MS"] = "300";
  o.env["MIROVELA_TEST_RETRY_LONGEST_MS"] = "600";
  bool loaded = false;
  o.whileRunning = [&](ProgramRun& r) {
    loaded = waitFor(
        "a load of the new browser that succeeded",
        [&] {
          const auto done = r.all("NavigationCompleted.raise");
          return r.all("Remake.connectivity").size() == 1 && !done.empty() &&
                 done.back()["success"] == 1;
        },
        kPatience);
    PostMessageW(r.mainWindow(), WM_CLOSE, 0, 0);
  };
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "Remake.connectivity"), 1u) << run.log;
  EXPECT_TRUE(loaded) << run.log;
  EXPECT_GE(countOf(run, "WebView.Reload"), 1u) << run.log;
}

}  // namespace
}  // namespace mirovela::test
