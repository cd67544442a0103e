// The real program started and closed fifty times in a row against one
// profile folder: every run ends with status 0, writes no log line, and
// leaves no process behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "endurance_support_win.h"
#include "program_harness.h"

namespace mirovela::test {
namespace {

constexpr int kRuns = 50;

TEST(EnduranceRestart, FiftyRunsAgainstOneProfileFolder) {
  TempDir local;  // LOCALAPPDATA of every run
  const std::string profile = local.file("Mirovela");
  std::vector<double> times;
  const auto start = std::chrono::steady_clock::now();

  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    ProgramOptions o;
    o.env["LOCALAPPDATA"] = local.path();
    // The page posts one call before the window is closed, so that every
    // run has been through the bridge as well as through start-up.
    o.script = {std::string("message ") + kInternalPage +
                    " \"{\\\"id\\\":1,\\\"method\\\":\\\"ping\\\",\\\"params\\\":[]}\"",
                "close"};
    const auto runStart = std::chrono::steady_clock::now();
    ProgramRun run(o);
    times.push_back(secondsSince(runStart));

    EXPECT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_EQ(run.log, "");
    EXPECT_FALSE(processRunning(run.pid()));
    EXPECT_THAT(processesRunningFrom(run.dir().path()), ::testing::IsEmpty());

    const auto created = run.first("CreateWebViewEnvironmentWithOptionsInternal");
    ASSERT_FALSE(created.is_null());
    EXPECT_EQ(created.value("userDataFolder", std::string()), profile);
    ASSERT_EQ(run.all("WebView.ExecuteScript").size(), 1u);
    EXPECT_EQ(run.first("WebView.ExecuteScript").value("script", std::string()),
              R"(window._rpc.settle(1,"reject","no native function is bound to ping"))");
    if (HasFailure()) break;  // one broken run says enough; the rest would repeat it
  }

  const double total = secondsSince(start);
  double slowest = 0;
  std::printf("%zu runs in %.1f s, %.2f s per run; each:", times.size(), total,
              total / times.size());
  for (double t : times) {
    std::printf(" %.2f", t);
    slowest = std::max(slowest, t);
  }
  std::printf("\nslowest %.2f s\n", slowest);
  EXPECT_EQ(times.size(), static_cast<std::size_t>(kRuns));
  const DWORD attributes = GetFileAttributesW(wideText(profile).c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace
}  // namespace mirovela::test
