// A page that stops answering for a while.
//
// The browser reports a busy page (its script in a long loop, say) again
// and again while it stays busy; the page often comes back by itself. So a
// report is not an end of the browser: it never brings the browser back
// and never counts towards the crash loop (crash_loop.h). Only when a busy
// spell has lasted long enough does the program ask the user, once per
// spell, whether to wait or to reload the page.
//
// Portable: no platform headers here. The clock is a parameter, so that the
// rule is tested without waiting; the times are too, so that a test can
// shorten them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace mirovela {

class BusyPage {
 public:
  using Clock = std::chrono::steady_clock;

  struct Times {
    // How long the reports must have lasted, from the first of a spell,
    // before the user is asked.
    Clock::duration askAfter = std::chrono::seconds(10);
    // How often the browser repeats its report while the page stays busy,
    // and how late a report may come beyond that: a spell with no report
    // for longer than the two together has ended.
    Clock::duration reportInterval = std::chrono::seconds(5);
    Clock::duration margin = std::chrono::seconds(3);
  };

  BusyPage() = default;
  explicit BusyPage(Times times) : times_(times) {}

  // The browser reports the page unresponsive at now. True when the user
  // is to be asked now: the spell has lasted askAfter and has not been
  // asked about yet. The platform asks and hands the answer to answered().
  [[nodiscard]] bool unresponsive(Clock::time_point now);

  // The page answered again (the browser reports it responsive), or a new
  // document replaced it: the spell is over, and the next report starts
  // a new one.
  void responsive();
  void newDocument();

  // Whether a busy spell is under way at now.
  bool busy(Clock::time_point now) const;

 private:
  Times times_;
  std::optional<Clock::time_point> first_;  // the first report of the spell
  Clock::time_point last_{};                // the spell's latest report
  bool asked_ = false;
};

// The user's choice in the box.
enum class BusyAnswer { wait, reload };

// The two-button box: its text, and its buttons in order (the first is
// the default: waiting does no harm).
struct BusyQuestion {
  std::string text;
  std::string waitButton;
  std::string reloadButton;
};
BusyQuestion busyPageQuestion();

// The answer for the button the user pressed: 0 for waitButton, 1 for
// reloadButton; a box closed without a choice (any other value) waits.
BusyAnswer busyAnswerForButton(int button);

}  // namespace mirovela
