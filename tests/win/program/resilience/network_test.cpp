// A page the network failed is loaded again as soon as the system reports
// the network back, and never while it stays away.
#include "resilience.h"

namespace mirovela::test {
namespace {

struct NetworkCase {
  const char* completion;  // of navigation-completed
  bool waits;              // a network coming back mends it
};

class FailedNavigation : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(FailedNavigation, IsLoadedAgainOnlyWhenTheNetworkComesBack) {
  const NetworkCase& c = GetParam();
  ProgramOptions o = withScript({"wait 200", std::string("navigation-completed ") + c.completion,
                                 "connectivity none", "wait 300", "connectivity local", "wait 300",
                                 "connectivity internet", "wait 300", "close"});
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << c.completion << run.log;
  EXPECT_EQ(run.first("NetworkList.register")["hr"], "00000000");
  ASSERT_EQ(countOf(run, "NetworkList.Advise"), 1u) << run.log;
  const auto calls = run.calls();
  const std::size_t offline = indexOf(calls, "Script.connectivity");
  const std::size_t back = indexOf(calls, "Script.connectivity", offline + 1);
  ASSERT_NE(back, std::string::npos);
  const std::size_t internet = indexOf(calls, "Script.connectivity", back + 1);
  const std::size_t reload = indexOf(calls, "WebView.Reload");
  // At the first report of a usable network (a local one), and never while offline.
  if (c.waits) EXPECT_TRUE(reload > back && reload < internet) << c.completion;
  EXPECT_EQ(countOf(run, "WebView.Reload"), c.waits ? 1u : 0u) << c.completion;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailedNavigation,
    ::testing::Values(NetworkCase{"disconnected", true}, NetworkCase{"connection-aborted", true},
                      NetworkCase{"cannot-connect", true}, NetworkCase{"timeout", true},
                      NetworkCase{"host-name-not-resolved", true}, NetworkCase{"ok", false},
                      NetworkCase{"operation-canceled", false}, NetworkCase{"unknown", false}),
    [](const auto& info) { return rowName(info.param.completion); });

TEST(FailedNavigation, AReloadThatFailsAgainWaitsForTheNextReport) {
  ProgramOptions o = withScript(
      {"wait 200", "navigation-completed cannot-connect", "connectivity internet", "wait 200",
       "navigation-completed cannot-connect", "wait 500", "connectivity internet", "wait 200",
       "navigation-completed ok", "connectivity internet", "wait 200", "close"});
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "WebView.Reload"), 2u) << run.log;
}

}  // namespace
}  // namespace mirovela::test
