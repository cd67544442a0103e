// Replies to a document that the end of its process took away never run in
// the document that replaces it.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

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

// A call record of id from the application's own page, as a scenario's
// JSON string literal.
std::string callRecord(int id) {
  return "\"{\\\"id\\\":" + std::to_string(id) +
         ",\\\"method\\\":\\\"nothing\\\",\\\"params\\\":[]}\"";
}

// The id of the call a reply script settles, or -1.
int settled(const std::string& script) {
  constexpr std::string_view open = "window._rpc.settle(";
  if (script.rfind(open, 0) != 0) return -1;
  return std::atoi(script.c_str() + open.size());
}

// The id of a call record's echo, or -1.
int echoed(const std::string& text) {
  const std::size_t at = text.find("\"id\":");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
}

// Calls that arrive after the failure report (in the same turn, before the
// new document is shown) and, once a new browser is up, from the browser
// that ended: none is answered or echoed anywhere, since the document they
// came from is gone and ids start again at 1 in the next one; the next
// document's own call is answered there and only there.
TEST(ProcessFailed, AReplyNeverLandsInTheNextDocument) {
  const std::string page = std::string(kStartUrl) + " ";
  for (const char* kind : {"render-exited", "browser-exited"}) {
    SCOPED_TRACE(kind);
    const bool browserGone = std::string(kind) == "browser-exited";
    std::vector<std::string> script = {"wait 200",
                                       "message " + page + callRecord(1),
                                       std::string("+process-failed ") + kind,
                                       "+stale-message " + page + callRecord(2),
                                       "wait 1500",
                                       "message " + page + callRecord(3),
                                       "wait 300"};
    if (browserGone)
      script.insert(script.end(), {"stale-message " + page + callRecord(4), "wait 300"});
    script.push_back("close");
    ProgramRun run(withScript(script));
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    const nlohmann::json failure = run.first("ProcessFailed.raise");
    ASSERT_FALSE(failure.is_null());
    // The document each call came from: the one that failed for 1 and for
    // the late ones, the new one for 3.
    std::map<int, std::uint64_t> from;
    for (const auto& line : run.all("WebMessage.deliver")) {
      const int id = echoed(line.value("text", ""));
      from[id] = line.contains("stale") ? failure["document"].get<std::uint64_t>()
                                        : line["document"].get<std::uint64_t>();
    }
    ASSERT_EQ(from.size(), browserGone ? 4u : 3u) << run.log;
    EXPECT_GT(from[3], from[1]);
    std::map<int, int> replies, echoes;
    for (const auto& line : run.all("WebView.ExecuteScript")) {
      const int id = settled(line["script"].get<std::string>());
      if (id < 0) continue;
      ++replies[id];
      EXPECT_EQ(line["document"], from[id]) << "the reply to call " << id << " landed elsewhere";
    }
    for (const auto& line : run.all("WebView.PostWebMessageAsString")) {
      const int id = echoed(line["text"].get<std::string>());
      ++echoes[id];
      EXPECT_EQ(line["document"], from[id]) << "the echo of call " << id << " landed elsewhere";
    }
    EXPECT_EQ(replies[1], 0);
    EXPECT_EQ(replies[2], 0);
    EXPECT_EQ(replies[3], 1);
    EXPECT_EQ(replies[4], 0);
    EXPECT_EQ(echoes[1], 1);  // posted at once, while its document was there
    EXPECT_EQ(echoes[2], 0);
    EXPECT_EQ(echoes[3], 1);
    EXPECT_EQ(echoes[4], 0);
  }
}

}  // namespace
}  // namespace mirovela::test
