// Completions of a browser that has ended count for nothing in the next
// one: the ended browser's document-script registrations, completing late,
// never stand for the new browser's, so its first document still gets
// every script.
#include "resilience.h"

namespace mirovela::test {
namespace {

TEST(EndedBrowserCompletions, NeverCountForTheNewBrowser) {
  // The second browser ends while its registrations are still pending
  // (each completes 2 s late); the third browser registers its own, and
  // the second's complete in between.
  ProgramOptions o = withScript({"wait 200", "process-failed browser-exited", "wait 700",
                                 "process-failed browser-exited", "wait 5000", "close"});
  o.env["MIROVELA_FAKE_SCRIPT_DELAY_MS"] = "2000";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  ASSERT_EQ(countOf(run, kEnvironmentEntry), 3u) << "the second end came after the second browser";
  const auto navigations = run.all("WebView.Navigate");
  ASSERT_EQ(navigations.size(), 2u) << run.log;
  const auto documents = run.all("Document.created");
  ASSERT_FALSE(documents.empty());
  EXPECT_EQ(documents.back()["missing"], nlohmann::json::array()) << documents.back().dump();
  EXPECT_EQ(documents.back()["scripts"].size(), 3u) << documents.back().dump();
}

}  // namespace
}  // namespace mirovela::test
