// Loading the application again once the network is back.
//
// A load that failed for a network reason leaves an error page in the
// window. The program loads the application again by itself as soon as the
// system reports the network available, once per such report, and never
// while it reports it gone: a page that cannot be reached is not retried
// in a loop, and the user's own "retry" stays in their hands meanwhile.
//
// The network often comes back in steps: the local network first, the
// Internet a moment later, and even then the application's server may stay
// out of reach for a while. So only the Internet counts as "available"
// (which of the system's reports mean that is each platform's business), a
// report that arrives while a reload is under way is remembered for when it
// ends, and while the network is said to be up but the application still
// cannot be reached, the load is tried again after a delay that grows from
// 30 seconds, doubling, up to 5 minutes.
//
// Portable: no platform headers here. The platforms feed it what their browser
// and their network monitor report, reload when it says so, and own the
// one timer it asks for (a new delay replaces a pending one).
#pragma once

#include <chrono>

namespace mirovela {

// What to do once a load has ended.
struct ReconnectStep {
  enum class Kind {
    none,            // nothing to mend: stop any pending timer
    waitForNetwork,  // the network is reported gone: wait for its report
    reloadNow,       // the network was reported back during the load: go again now
    retryAfter,      // reported up but not reached: call retryDue() after `delay`
  };
  Kind kind = Kind::none;
  std::chrono::milliseconds delay{0};
};

// The retry delays: the first, doubled at each retry up to the longest.
struct RetryDelays {
  std::chrono::milliseconds first{30'000};
  std::chrono::milliseconds longest{300'000};
};

class Reconnect {
 public:
  static constexpr std::chrono::milliseconds kFirstRetry = RetryDelays{}.first;
  static constexpr std::chrono::milliseconds kLongestRetry = RetryDelays{}.longest;

  // The program's delays are the defaults; only the tests' builds of a
  // program give shorter ones, so that a retry comes within a test's time.
  explicit Reconnect(RetryDelays delays = {})
      : delays_(delays.first.count() > 0 && delays.longest >= delays.first ? delays
                                                                           : RetryDelays{}),
        nextRetry_(delays_.first) {}

  // A load of the application ended: failed for a network reason, or not
  // (a success, or a failure that a new network would not mend).
  [[nodiscard]] ReconnectStep loaded(bool networkFailure);
  // The same, for an platform that neither retries on a timer nor reloads at
  // once: a failed load waits for the next report.
  void loadEnded(bool networkFailure);

  // The system reports the Internet available or not. True when the
  // application is to be loaded again now; the platform then reloads it.
  [[nodiscard]] bool networkReported(bool available);

  // The timer of a retryAfter step ran out. True when the application is
  // to be loaded again now (false when a report or a load has overtaken
  // the timer meanwhile).
  [[nodiscard]] bool retryDue();

  // A failed load waits for the network or for a retry.
  bool waiting() const { return state_ == State::waiting; }

 private:
  enum class State {
    idle,       // nothing to mend
    waiting,    // the last load failed for a network reason
    reloading,  // loading again; reports are remembered until it ends
  };
  State state_ = State::idle;
  // The network as last reported; until a first report, taken to be up
  // (the program loads the application at start without asking).
  bool available_ = true;
  // A report "available" came in during the current reload.
  bool reportedDuringReload_ = false;
  RetryDelays delays_;
  std::chrono::milliseconds nextRetry_;
};

}  // namespace mirovela
