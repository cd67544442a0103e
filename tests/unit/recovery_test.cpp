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
