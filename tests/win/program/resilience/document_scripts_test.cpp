// The document scripts before the first document: the first page is loaded
// only once the bridge's and the routing's scripts are registered.
#include "resilience.h"

namespace mirovela::test {
namespace {

using ::testing::HasSubstr;

TEST(DocumentScripts, TheFirstDocumentHasTheBridgeAndTheRouting) {
  // Each registration completes 300 ms after it was made; a document gets
  // only the scripts that completed before it was created.
  ProgramOptions o = withScript({"close"});
  o.env["MIROVELA_FAKE_SCRIPT_DELAY_MS"] = "300";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  std::vector<std::string> ids;
  for (const auto& add : run.all("WebView.AddScriptToExecuteOnDocumentCreated"))
    ids.push_back(add["id"]);
  ASSERT_EQ(ids.size(), 3u);  // the transport, the stub, the routing script, in this order
  const auto adds = run.all("WebView.AddScriptToExecuteOnDocumentCreated");
  EXPECT_EQ(adds[0]["script"], "window.external={invoke:s=>window.chrome.webview.postMessage(s)}");
  EXPECT_THAT(adds[1]["script"].get<std::string>(), HasSubstr("\"openExternal\""));
  EXPECT_THAT(adds[2]["script"].get<std::string>(), HasSubstr("mirovela.fr"));
  const auto document = run.first("Document.created");
  ASSERT_FALSE(document.is_null()) << run.log;
  EXPECT_EQ(document["uri"], kStartUrl);
  EXPECT_EQ(document["scripts"], nlohmann::json(ids));
  EXPECT_EQ(document["missing"], nlohmann::json::array());
  EXPECT_EQ(countOf(run, "WebView.Navigate"), 1u);
}

}  // namespace
}  // namespace mirovela::test
