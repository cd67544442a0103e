// A page that stops answering: when the user is asked, and once per spell.
#include "host/busy_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirovela {
namespace {

using namespace std::chrono_literals;

// Each case feeds one page a list of events at made-up times and checks what every report returns.
// With the default times a gap of exactly 8 s keeps the spell, while 5 s to 13001 ms is 1 ms too
// long: that report starts a new spell, so the question comes at 23001 ms, ten seconds later.
TEST(BusyPage, AsksOncePerSpellAfterTenSeconds) {
  enum Event { report, answered, document };
  struct Step {
    // Counted from the start of the case, not from the previous step.
    std::chrono::milliseconds at;
    Event event;
    bool ask;  // for a report: whether the user is asked then
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"reports every 3 s for 14 s: asked once, at 12 s",
       {{0ms, report, false},
        {3s, report, false},
        {6s, report, false},
        {9s, report, false},
        {12s, report, true},
        {15s, report, false}}},
      {"asked at exactly ten seconds",
       {{0ms, report, false}, {5s, report, false}, {10s, report, true}}},
      {"a short spell is never asked about",
       {{0ms, report, false}, {5s, report, false}, {7s, answered, false}, {12s, report, false}}},
      {"the page answers, then a new spell asks again",
       {{0ms, report, false},
        {5s, report, false},
        {10s, report, true},
        {11s, answered, false},
        {20s, report, false},
        {25s, report, false},
        {30s, report, true}}},
      {"a silence longer than the repeat and margin ends the spell",
       {{0ms, report, false},
        {5s, report, false},
        {13001ms, report, false},
        {18s, report, false},
        {23001ms, report, true}}},
      {"a late report within the margin keeps the spell",
       {{0ms, report, false}, {8s, report, false}, {10s, report, true}}},
      {"a new document ends the spell",
       {{0ms, report, false},
        {5s, report, false},
        {6s, document, false},
        {10s, report, false},
        {15s, report, false},
        {20s, report, true}}},
      {"asked, the user waits: the same spell is not asked again",
       {{0ms, report, false},
        {5s, report, false},
        {10s, report, true},
        {15s, report, false},
        {20s, report, false},
        {25s, report, false}}},
  };
  // No real clock is read, so nothing here sleeps. The first report falls on the clock's zero time
  // and must still start a spell: if zero meant "no spell", the case asked at 10 s would count
  // from 5 s and fail.
  const BusyPage::Clock::time_point t0{};
  for (const auto& c : cases) {
    // A fresh page for each case, so that no spell or earlier question carries over.
    BusyPage page;
    for (const Step& s : c.steps) {
      switch (s.event) {
        case report:
          // The call itself advances the spell, so it is made exactly once per report.
          EXPECT_EQ(page.unresponsive(t0 + s.at), s.ask)
              << c.what << ", report at " << s.at.count();
          break;
        case answered:
          // Takes no time: for this event and a new document only the place in the list matters,
          // and the step's time goes unused.
          page.responsive();
          break;
        case document:
          page.newDocument();
          break;
      }
    }
  }
}

TEST(BusyPage, ScaledTimes) {
  // The times a test shortens: asked after 1 s of reports 200 ms apart.
  BusyPage page({.askAfter = 1s, .reportInterval = 200ms, .margin = 100ms});
  const BusyPage::Clock::time_point t0{};
  int asked = 0;
  // Each true adds one. The question is due at 1000 ms, and the reports at 1200 and 1400 ms must
  // add nothing.
  for (auto at = 0ms; at <= 1400ms; at += 200ms) asked += page.unresponsive(t0 + at);
  EXPECT_EQ(asked, 1);
  // The last report came at 1400 ms, so 1700 ms is exactly the 200 ms interval plus the 100 ms
  // margin, which still counts as busy.
  EXPECT_TRUE(page.busy(t0 + 1700ms));
  EXPECT_FALSE(page.busy(t0 + 1701ms));  // no report for longer than 300 ms: over
  // A new spell from 2 s: asked about again, once, a second later.
  EXPECT_FALSE(page.unresponsive(t0 + 2000ms));
  // Cleared because the first spell left it at one. The report at 2000 ms opened this spell, so
  // the loop goes on from 2200 ms and the question is due at 3000 ms.
  asked = 0;
  for (auto at = 2200ms; at <= 3400ms; at += 200ms) asked += page.unresponsive(t0 + at);
  EXPECT_EQ(asked, 1);
}

TEST(BusyPage, TheQuestionAndItsAnswers) {
  const BusyQuestion q = busyPageQuestion();
  // Searching backwards from position 0 can match only at the start, so this checks the opening
  // sentence and leaves the rest of the text free.
  EXPECT_EQ(q.text.rfind("La page ne répond plus.", 0), 0u) << q.text;
  EXPECT_EQ(q.waitButton, "Attendre");
  EXPECT_EQ(q.reloadButton, "Recharger");
  EXPECT_EQ(busyAnswerForButton(0), BusyAnswer::wait);
  EXPECT_EQ(busyAnswerForButton(1), BusyAnswer::reload);
  EXPECT_EQ(busyAnswerForButton(-1), BusyAnswer::wait);  // closed without a choice
}

}  // namespace
}  // namespace mirovela
