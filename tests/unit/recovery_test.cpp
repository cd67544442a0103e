// The rules that keep the window alive: when a browser that keeps ending is
// given up, and when a page the network failed is loaded again.
#include <gtest/gtest.h>

#include <chrono>

#include "host/crash_loop.h"
#include "host/reconnect.h"
#include "win/web_error_status.h"

namespace mirovela {
namespace {

using namespace std::chrono_literals;

TEST(CrashLoop, GivesUpAtTheThirdEndWithinAMinute) {
  const CrashLoop::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::chrono::milliseconds ends[4];
    int count;
    bool expected[4];
  } cases[] = {
      {"three at once", {0ms, 0ms, 0ms}, 3, {false, false, true}},
      {"three within a minute", {0ms, 30s, 59999ms}, 3, {false, false, true}},
      {"the first is a minute old", {0ms, 30s, 60s}, 3, {false, false, false}},
      {"spread out, then two close to the second",
       {0ms, 50s, 120s, 121s},
       4,
       {false, false, false, false}},
      {"a fourth after giving up still gives up", {0ms, 1s, 2s, 3s}, 4, {false, false, true, true}},
      {"two ends alone", {0ms, 1s}, 2, {false, false}},
  };
  for (const auto& c : cases) {
    CrashLoop loop;
    for (int i = 0; i < c.count; ++i)
      EXPECT_EQ(loop.ended(t0 + c.ends[i]), c.expected[i]) << c.what << ", end " << i + 1;
  }
}

TEST(CrashLoop, TheNoticeSaysTheBrowserStopped) {
  const std::string text = browserStoppedNotice("Mirovela");
  EXPECT_EQ(text,
            "Le navigateur intégré s'est arrêté plusieurs fois de suite.\n\n"
            "Relancez Mirovela. Si le problème continue, redémarrez l'ordinateur.");
}

TEST(Reconnect, ReloadsOnceWhenTheNetworkComesBack) {
  Reconnect r;
  r.loadEnded(true);
  EXPECT_TRUE(r.waiting());
  EXPECT_FALSE(r.networkReported(false));  // still offline: no reload
  EXPECT_FALSE(r.networkReported(false));
  EXPECT_TRUE(r.networkReported(true));   // back: one reload
  EXPECT_FALSE(r.networkReported(true));  // while it loads, no second one
  r.loadEnded(false);
  EXPECT_FALSE(r.waiting());
  EXPECT_FALSE(r.networkReported(true));  // nothing to mend
}

TEST(Reconnect, NeverLoopsWhileOffline) {
  Reconnect r;
  r.loadEnded(true);
  EXPECT_TRUE(r.networkReported(true));
  r.loadEnded(true);  // the reload failed too: wait for the next report
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(r.networkReported(false));
  EXPECT_TRUE(r.networkReported(true));
}

TEST(Reconnect, OnlyNetworkFailuresWait) {
  Reconnect r;
  EXPECT_FALSE(r.networkReported(true));  // nothing failed
  r.loadEnded(false);                     // a failure the network does not mend
  EXPECT_FALSE(r.networkReported(true));
  r.loadEnded(true);
  r.loadEnded(false);  // the user's own retry succeeded meanwhile
  EXPECT_FALSE(r.networkReported(true));
}

TEST(Reconnect, AnEdgeWithoutTimersIsNeverLeftReloading) {
  // A report during a reload that then fails: loadEnded waits for the
  // next report instead of taking the remembered one as a reload begun.
  Reconnect r;
  r.loadEnded(true);
  EXPECT_TRUE(r.networkReported(true));
  EXPECT_FALSE(r.networkReported(true));
  r.loadEnded(true);
  EXPECT_TRUE(r.waiting());
  EXPECT_TRUE(r.networkReported(true));
}

TEST(Reconnect, ReportedUpButNotReachedRetriesWithAGrowingDelay) {
  using Kind = ReconnectStep::Kind;
  Reconnect r;
  EXPECT_FALSE(r.networkReported(false));
  EXPECT_EQ(r.loaded(true).kind, Kind::waitForNetwork);  // down: no timer
  EXPECT_FALSE(r.retryDue());                            // a stray timer does nothing
  EXPECT_TRUE(r.networkReported(true));
  // Up, and still the server cannot be reached: 30 s, doubling, at most 5 min.
  const long expected[] = {30, 60, 120, 240, 300, 300};
  for (long seconds : expected) {
    const ReconnectStep step = r.loaded(true);
    EXPECT_EQ(step.kind, Kind::retryAfter);
    EXPECT_EQ(step.delay, std::chrono::seconds(seconds));
    EXPECT_TRUE(r.retryDue());
    EXPECT_FALSE(r.retryDue());  // one reload per timer
  }
  // It loads at last: the next failure starts again from 30 s.
  EXPECT_EQ(r.loaded(false).kind, Kind::none);
  EXPECT_EQ(r.loaded(true).delay, 30s);
}

TEST(Reconnect, TakesTheDelaysItIsGivenAndNoneThatMakeNoSense) {
  using std::chrono::milliseconds;
  struct Case {
    RetryDelays given;
    long expected[4];  // ms
  };
  const Case cases[] = {
      {{milliseconds(400), milliseconds(800)}, {400, 800, 800, 800}},
      {{milliseconds(100), milliseconds(100)}, {100, 100, 100, 100}},
      {{milliseconds(0), milliseconds(800)}, {30'000, 60'000, 120'000, 240'000}},
      {{milliseconds(800), milliseconds(400)}, {30'000, 60'000, 120'000, 240'000}},
  };
  for (const Case& c : cases) {
    Reconnect r(c.given);
    for (long ms : c.expected) {
      EXPECT_EQ(r.loaded(true).delay, milliseconds(ms)) << c.given.first.count();
      EXPECT_TRUE(r.retryDue());
    }
  }
}

TEST(Reconnect, TheNetworkGoingAwayStartsTheDelaysAgain) {
  Reconnect r;
  EXPECT_EQ(r.loaded(true).delay, 30s);
  EXPECT_TRUE(r.retryDue());
  EXPECT_EQ(r.loaded(true).delay, 60s);
  EXPECT_FALSE(r.networkReported(false));
  EXPECT_FALSE(r.retryDue());  // the pending timer finds the network gone
  EXPECT_TRUE(r.networkReported(true));
  EXPECT_EQ(r.loaded(true).delay, 30s);
}

TEST(Reconnect, RemembersAReportThatArrivesDuringAReload) {
  using Kind = ReconnectStep::Kind;
  struct Case {
    const char* what;
    bool reports[2];
    int count;
    Kind afterFailedReload;
  } cases[] = {
      {"nothing reported meanwhile", {}, 0, Kind::retryAfter},
      {"back during the reload", {true}, 1, Kind::reloadNow},
      {"gone during the reload", {false}, 1, Kind::waitForNetwork},
      {"gone, then back", {false, true}, 2, Kind::reloadNow},
      {"back, then gone", {true, false}, 2, Kind::waitForNetwork},
  };
  for (const auto& c : cases) {
    Reconnect r;
    EXPECT_FALSE(r.networkReported(false));
    EXPECT_EQ(r.loaded(true).kind, Kind::waitForNetwork);
    EXPECT_TRUE(r.networkReported(true)) << c.what;  // the reload starts
    for (int i = 0; i < c.count; ++i) EXPECT_FALSE(r.networkReported(c.reports[i])) << c.what;
    EXPECT_EQ(r.loaded(true).kind, c.afterFailedReload) << c.what;
  }
  // Remembered once: the reload it caused failing too waits for a timer.
  Reconnect r;
  EXPECT_FALSE(r.networkReported(true));
  EXPECT_EQ(r.loaded(true).kind, Kind::retryAfter);
  EXPECT_TRUE(r.retryDue());
  EXPECT_FALSE(r.networkReported(true));
  EXPECT_EQ(r.loaded(true).kind, Kind::reloadNow);
  EXPECT_EQ(r.loaded(true).kind, Kind::retryAfter);
  // A report during a reload that succeeds is simply dropped.
  EXPECT_TRUE(r.retryDue());
  EXPECT_FALSE(r.networkReported(true));
  EXPECT_EQ(r.loaded(false).kind, Kind::none);
  EXPECT_EQ(r.loaded(true).kind, Kind::retryAfter);
}

TEST(Reconnect, NetworkErrorStatuses) {
  // COREWEBVIEW2_WEB_ERROR_STATUS values.
  for (int status : {6, 7, 9, 10, 11, 12, 13}) EXPECT_TRUE(isNetworkErrorStatus(status)) << status;
  // Unknown, the certificate ones, an invalid response, a cancelled or
  // redirected load, an unexpected error and the authentication ones.
  for (int status : {0, 1, 2, 3, 4, 5, 8, 14, 15, 16, 17, 18, -1, 99})
    EXPECT_FALSE(isNetworkErrorStatus(status)) << status;
}

}  // namespace
}  // namespace mirovela
