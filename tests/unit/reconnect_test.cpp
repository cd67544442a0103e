// Loading the application again once the network is back, in steps.
#include "host/reconnect.h"

#include <gtest/gtest.h>

namespace mirovela {
namespace {

using namespace std::chrono_literals;
using Kind = ReconnectStep::Kind;

TEST(Reconnect, RetriesWhileTheNetworkIsUpWithADelayThatDoublesToFiveMinutes) {
  Reconnect r;
  const std::chrono::milliseconds want[] = {30s, 60s, 120s, 240s, 300s, 300s};
  for (auto delay : want) {
    const ReconnectStep step = r.loaded(true);
    ASSERT_EQ(step.kind, Kind::retryAfter);
    EXPECT_EQ(step.delay, delay);
    ASSERT_TRUE(r.retryDue());
  }
  // A success starts again from the shortest delay.
  EXPECT_EQ(r.loaded(false).kind, Kind::none);
  EXPECT_EQ(r.loaded(true).delay, 30s);
}

TEST(Reconnect, WaitsForTheNetworkWhileItIsGoneAndReloadsOncePerReport) {
  Reconnect r;
  EXPECT_FALSE(r.networkReported(false));
  EXPECT_EQ(r.loaded(true).kind, Kind::waitForNetwork);
  EXPECT_FALSE(r.retryDue());  // no retry while the network is away
  EXPECT_TRUE(r.networkReported(true));
  EXPECT_FALSE(r.networkReported(true));  // reloading: remembered, not a second load
  // The reload failed while the report came: go again at once.
  EXPECT_EQ(r.loaded(true).kind, Kind::reloadNow);
  // That one fails too, with no news: a delay, the shortest since the
  // network came back.
  const ReconnectStep step = r.loaded(true);
  EXPECT_EQ(step.kind, Kind::retryAfter);
  EXPECT_EQ(step.delay, 30s);
}

TEST(Reconnect, ATimerOvertakenByAReportOrALoadDoesNothing) {
  Reconnect r;
  ASSERT_EQ(r.loaded(true).kind, Kind::retryAfter);
  EXPECT_FALSE(r.networkReported(false));
  EXPECT_FALSE(r.retryDue());  // the network went meanwhile
  EXPECT_TRUE(r.networkReported(true));
  EXPECT_FALSE(r.retryDue());  // a reload is under way already
  EXPECT_EQ(r.loaded(false).kind, Kind::none);
  EXPECT_FALSE(r.retryDue());
}

}  // namespace
}  // namespace mirovela
