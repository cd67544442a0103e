// A process of the browser that ends or hangs is mended as it deserves: a
// new browser in the same window for the browser's own process, a reload
// for the page's, nothing for the others.
#include "resilience.h"

namespace mirovela::test {
namespace {

using ::testing::HasSubstr;

struct KindCase {
  const char* kind;
  bool newBrowser;
  bool reload;
};

class ProcessFailedKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ProcessFailedKind, IsMendedAsItDeserves) {
  const KindCase& c = GetParam();
  ProgramOptions o =
      withScript({"wait 200", std::string("process-failed ") + c.kind, "wait 1500",
                  "message https://www.mirovela.fr/webe/index.php "
                  "\"{\\\"id\\\":1,\\\"method\\\":\\\"nothing\\\",\\\"params\\\":[]}\"",
                  "wait 300", "close"});
  o.env["MIROVELA_FAKE_SCRIPT_DELAY_MS"] = "50";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << c.kind << run.log;
  const auto environments = run.all(kEnvironmentEntry);
  ASSERT_EQ(environments.size(), c.newBrowser ? 2u : 1u) << c.kind;
  EXPECT_EQ(countOf(run, "WebView.Reload"), c.reload ? 1u : 0u) << c.kind;
  const auto documents = run.all("Document.created");
  ASSERT_EQ(documents.size(), c.newBrowser || c.reload ? 2u : 1u) << c.kind;
  if (c.newBrowser) {
    // The same profile, the same scripts in the same order, the same
    // settings, and the start address in the same window.
    EXPECT_EQ(environments[1]["userDataFolder"], environments[0]["userDataFolder"]);
    const auto controllers = run.all("Environment.CreateCoreWebView2Controller");
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[1]["hwnd"], controllers[0]["hwnd"]);
    const auto adds = run.all("WebView.AddScriptToExecuteOnDocumentCreated");
    ASSERT_EQ(adds.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(adds[3 + i]["script"], adds[i]["script"]) << i;
    EXPECT_EQ(countOf(run, "Settings.put_AreDevToolsEnabled"), 2u);
    EXPECT_EQ(countOf(run, "Settings.put_AreDefaultContextMenusEnabled"), 2u);
    EXPECT_EQ(countOf(run, "WebView.add_WebMessageReceived"), 2u);
    const auto navigations = run.all("WebView.Navigate");
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[1]["uri"], kStartUrl);
    EXPECT_EQ(documents[1]["missing"], nlohmann::json::array());
    EXPECT_EQ(documents[1]["scripts"].size(), 3u);
    // Nothing was called on the dead browser after it ended.
    for (const auto& line : run.trace())
      EXPECT_FALSE(line.contains("hr") && line["hr"] == "8007139f") << line.dump();
    EXPECT_EQ(countOf(run, "Controller.Close"), 1u);
  }
  // The new document is served: the message after the end gets its reply.
  const auto replies = run.all("WebView.ExecuteScript");
  ASSERT_EQ(replies.size(), 1u) << c.kind;
  EXPECT_THAT(replies[0]["script"].get<std::string>(), HasSubstr("window._rpc.settle(1,"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessFailedKind,
                         ::testing::Values(KindCase{"browser-exited", true, false},
                                           KindCase{"render-exited", false, true},
                                           KindCase{"render-unresponsive", false, false},
                                           KindCase{"frame-render-exited", false, false},
                                           KindCase{"gpu-exited", false, false},
                                           KindCase{"utility-exited", false, false}),
                         [](const auto& info) { return rowName(info.param.kind); });

}  // namespace
}  // namespace mirovela::test
