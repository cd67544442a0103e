// The browser made again after an end is held to the same rules as the
// first: a settings failure of the new browser ends the program by the
// failure table's row (its line, status 1), and it is never sent to the
// start page without its settings.
#include "resilience.h"

namespace mirovela::test {
namespace {

struct Row {
  const char* fail;
  const char* line;
};

TEST(NewBrowserSettings, AFailureEndsByTheTable) {
  const Row rows[] = {
      {"get-settings-new", "Error getting browser settings: E=80004005"},
      {"put-contextmenus-new", "Error setting AreDefaultContextMenusEnabled: E=80004005"},
      {"put-devtools-new=80070005", "Error setting AreDevToolsEnabled: E=80070005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fail);
    ProgramOptions o =
        withScript({"wait 200", "process-failed browser-exited", "wait 3000", "close"});
    o.fail = row.fail;
    ProgramRun run(o);
    EXPECT_EQ(run.exitCode, 1u) << run.log;
    ASSERT_FALSE(logTexts(run.log).empty());
    EXPECT_EQ(logTexts(run.log).back(), row.line);
    EXPECT_EQ(countOf(run, kEnvironmentEntry), 2u);
    EXPECT_EQ(countOf(run, "WebView.Navigate"), 1u) << "the new browser loaded a page";
  }
}

}  // namespace
}  // namespace mirovela::test
