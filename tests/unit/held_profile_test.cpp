// After an end, a browser refused because its profile is still held is
// tried again, for about 10 seconds at most.
#include "host/held_profile.h"

#include <gtest/gtest.h>

namespace mirovela {
namespace {

using namespace std::chrono_literals;

TEST(HeldProfile, GrowingDelaysThenGivesUp) {
  HeldProfileRetry retry;
  retry.browserEnded();
  for (auto expected : {250ms, 500ms, 1000ms, 2000ms, 4000ms}) {
    const auto delay = retry.refused(HeldProfileRetry::kProfileHeld);
    ASSERT_TRUE(delay) << "waiting for " << expected.count();
    EXPECT_EQ(*delay, expected);
  }
  EXPECT_EQ(retry.refused(HeldProfileRetry::kProfileHeld), std::nullopt);  // 7.75 s spent
  EXPECT_LE(retry.waited(), HeldProfileRetry::kBudget);
  EXPECT_EQ(retry.waited(), 7750ms);
  // Given up: the rest is the failure table's, until the next end.
  EXPECT_EQ(retry.refused(HeldProfileRetry::kProfileHeld), std::nullopt);
  retry.browserEnded();
  EXPECT_EQ(retry.refused(HeldProfileRetry::kProfileHeld), 250ms);
}

TEST(HeldProfile, OnlyAHeldProfileAfterAnEndIsRetried) {
  struct Case {
    const char* what;
    bool ended;
    std::uint32_t code;
    bool retried;
  } cases[] = {
      {"held after an end", true, 0x8007139Fu, true},
      {"held at the first start", false, 0x8007139Fu, false},
      {"another failure after an end", true, 0x80004005u, false},
      {"access denied after an end", true, 0x80070005u, false},
  };
  for (const auto& c : cases) {
    HeldProfileRetry retry;
    if (c.ended) retry.browserEnded();
    EXPECT_EQ(retry.refused(c.code).has_value(), c.retried) << c.what;
  }
  // Made at the second try: a refusal later, with no end between, is not retried.
  HeldProfileRetry retry;
  retry.browserEnded();
  EXPECT_TRUE(retry.refused(HeldProfileRetry::kProfileHeld));
  retry.succeeded();
  EXPECT_FALSE(retry.refused(HeldProfileRetry::kProfileHeld));
  // Another failure in the middle ends the retries.
  retry.browserEnded();
  EXPECT_TRUE(retry.refused(HeldProfileRetry::kProfileHeld));
  EXPECT_FALSE(retry.refused(0x80004005u));
  EXPECT_FALSE(retry.refused(HeldProfileRetry::kProfileHeld));
}

}  // namespace
}  // namespace mirovela
