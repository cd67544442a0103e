// A page that is only busy (the browser repeats its unresponsive report
// every few seconds): no end, no reload by itself, no crash notice; after
// ten seconds of reports the user is asked, once, whether to wait or reload.
#include "resilience.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;

constexpr char kQuestion[] =
    "La page ne répond plus.\n\n"
    "Vous pouvez attendre qu'elle réponde à nouveau, ou la recharger "
    "(ce que vous étiez en train de saisir peut être perdu).";

struct Busy {
  std::vector<MessageBoxInfo> boxes;
  bool closedWhileRunning = false;  // the question went away before the program ended
};

// Runs a 14 s busy spell; answer names the button pressed on the question
// (empty: none, the question must close by itself once the page answers).
ProgramRun busyRun(const std::string& answer, Busy& busy) {
  // Unanswered, the question stays until the spell is over (no report for
  // the browser's repeat and its lateness, 8 s): the program waits beyond.
  ProgramOptions o = withScript(
      {"wait 200", "unresponsive 3000 14000", answer.empty() ? "wait 12000" : "wait 500", "close"});
  o.whileRunning = [&](ProgramRun& run) {
    ASSERT_TRUE(waitFor("the question, or the end",
                        [&] { return findMessageBox(run.pid()) || !run.running(); }));
    auto box = findMessageBox(run.pid());
    if (!box) return;
    busy.boxes.push_back(*box);
    if (!answer.empty()) {
      EXPECT_TRUE(pressButton(*box, answer));
    } else {
      waitFor("the question to close by itself", [&] {
        return !IsWindow(box->window) || !IsWindowVisible(box->window) || !run.running();
      });
      busy.closedWhileRunning = run.running();
    }
    // No second question for the same spell, up to the program's end.
    waitFor("the program's end", [&] {
      auto again = findMessageBox(run.pid());
      if (again && again->window != box->window) {
        busy.boxes.push_back(*again);
        dismissMessageBox(*again);
      }
      return !run.running();
    });
  };
  return ProgramRun(o);
}

void expectNoEnd(const ProgramRun& run, const Busy& busy) {
  EXPECT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, kEnvironmentEntry), 1u) << "the browser was made again";
  ASSERT_EQ(busy.boxes.size(), 1u) << "the question once per spell";
  EXPECT_EQ(busy.boxes[0].caption, "Mirovela");
  EXPECT_EQ(busy.boxes[0].text, kQuestion);
  EXPECT_THAT(busy.boxes[0].buttons, ElementsAre("Attendre", "Recharger"));
  EXPECT_GE(countOf(run, "ProcessFailed.raise"), 4u);
}

TEST(BusyPage, ReloadsOnlyWhenTheUserSaysReload) {
  Busy busy;
  ProgramRun run = busyRun("Recharger", busy);
  expectNoEnd(run, busy);
  EXPECT_EQ(countOf(run, "WebView.Reload"), 1u) << run.log;
}

TEST(BusyPage, WaitingReloadsNothing) {
  Busy busy;
  ProgramRun run = busyRun("Attendre", busy);
  expectNoEnd(run, busy);
  EXPECT_EQ(countOf(run, "WebView.Reload"), 0u) << run.log;
}

TEST(BusyPage, TheQuestionClosesAsAWaitOnceThePageAnswers) {
  Busy busy;
  ProgramRun run = busyRun("", busy);
  expectNoEnd(run, busy);
  EXPECT_EQ(countOf(run, "WebView.Reload"), 0u) << run.log;
  EXPECT_EQ(countOf(run, "Page.responsive"), 1u);
  EXPECT_TRUE(busy.closedWhileRunning);
}

}  // namespace
}  // namespace mirovela::test
