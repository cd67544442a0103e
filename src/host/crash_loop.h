// When the browser keeps ending: the program brings it back after each end,
// but three ends within a minute mean that bringing it back does not help,
// and the program gives up with a notice instead of flashing a window that
// dies again and again. Giving up is the failure table's row
// browserStopped (host/host_failure.h), which shows the notice below.
//
// Portable: no platform headers here. The clock is a parameter, so that the
// rule is tested without waiting.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace mirovela {

class CrashLoop {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kEnds = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records one end of the browser at now. True when it is the third
  // within a minute: the program should stop instead of recovering.
  bool ended(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

// The box shown when the browser has stopped too often to bring back.
std::string browserStoppedNotice(std::string_view name);

}  // namespace mirovela
