// Three ends of the browser's processes within a minute: the program gives
// up with a French notice and ends with status 1.
#include "resilience.h"

namespace mirovela::test {
namespace {

TEST(ProcessFailed, ThreeEndsWithinAMinuteGiveUpWithANotice) {
  ProgramOptions o = withScript({"wait 200", "process-failed browser-exited", "wait 800",
                                 "process-failed render-exited", "wait 800",
                                 "process-failed browser-exited", "wait 3000", "close"});
  std::optional<MessageBoxInfo> box;
  o.whileRunning = [&](ProgramRun& run) { box = takeMessageBox(run); };
  ProgramRun run(o);
  ASSERT_TRUE(box.has_value()) << run.log;
  EXPECT_EQ(box->caption, "Mirovela");
  EXPECT_EQ(box->text,
            "Le navigateur intégré s'est arrêté plusieurs fois de suite.\n\n"
            "Relancez Mirovela. Si le problème continue, redémarrez l'ordinateur.");
  EXPECT_EQ(run.exitCode, 1u) << run.log;
  // Mended twice, then no third browser.
  EXPECT_EQ(countOf(run, kEnvironmentEntry), 2u);
  EXPECT_EQ(countOf(run, "WebView.Reload"), 1u);
  EXPECT_THAT(logTexts(run.log).back(), "the browser ended three times within a minute: giving up");
}

}  // namespace
}  // namespace mirovela::test
