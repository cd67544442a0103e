// The browser ends again while it is brought back (right after the next
// environment is made, or right after the next controller): the recovery
// that the newer one overtook stops without navigating, so each browser
// gets one start page, and nothing is called on a dead one.
#include "resilience.h"

namespace mirovela::test {
namespace {

class BrowserEndsAgain : public ::testing::TestWithParam<const char*> {};

TEST_P(BrowserEndsAgain, OneStartPagePerBrowser) {
  ProgramOptions o =
      withScript({"wait 200", "process-failed browser-exited", "wait 3000",
                  "message https://www.mirovela.fr/webe/index.php "
                  "\"{\\\"id\\\":1,\\\"method\\\":\\\"nothing\\\",\\\"params\\\":[]}\"",
                  "wait 300", "close"});
  o.env["MIROVELA_FAKE_EXIT_AGAIN"] = GetParam();
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "ProcessFailed.raise"), 2u) << "the second end was played";
  const auto navigations = run.all("WebView.Navigate");
  ASSERT_EQ(navigations.size(), 2u) << run.log;
  EXPECT_EQ(navigations[1]["uri"], kStartUrl);
  for (const auto& line : run.trace())
    EXPECT_FALSE(line.contains("hr") && line["hr"] == "8007139f") << line.dump();
  // The browser that is left serves the page.
  EXPECT_EQ(countOf(run, "WebView.ExecuteScript"), 1u) << run.log;
}

INSTANTIATE_TEST_SUITE_P(When, BrowserEndsAgain, ::testing::Values("environment", "controller"));

}  // namespace
}  // namespace mirovela::test
