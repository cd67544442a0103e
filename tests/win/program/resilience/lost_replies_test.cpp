// Replies to a document that the end of its process took away never run in
// the document that replaces it.
#include "resilience.h"

namespace mirovela::test {
namespace {

TEST(ProcessFailed, RepliesToTheLostDocumentAreDropped) {
  // A call whose reply is queued when the page's process ends: the reply
  // would run in the new document's registry, so it never runs. A call
  // from the new document is answered.
  const std::string call =
      "message https://www.mirovela.fr/webe/index.php "
      "\"{\\\"id\\\":1,\\\"method\\\":\\\"nothing\\\",\\\"params\\\":[]}\"";
  for (const char* kind : {"render-exited", "browser-exited"}) {
    ProgramOptions o = withScript({"wait 200", call, std::string("+process-failed ") + kind,
                                   "wait 1500", call, "wait 300", "close"});
    ProgramRun run(o);
    ASSERT_EQ(run.exitCode, 0u) << kind << run.log;
    const auto calls = run.calls();
    const std::size_t failed = indexOf(calls, "ProcessFailed.raise");
    ASSERT_NE(failed, std::string::npos);
    const auto replies = run.all("WebView.ExecuteScript");
    EXPECT_EQ(replies.size(), 1u) << kind;
    EXPECT_GT(indexOf(calls, "WebView.ExecuteScript"), failed) << kind;
  }
}

}  // namespace
}  // namespace mirovela::test
