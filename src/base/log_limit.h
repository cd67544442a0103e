// A bound on log lines that a page can cause at will (one per message it
// sends): at most `lines` lines per window of time; the rest are dropped
// and counted, and the first line let through after a drop comes after one
// that says how many were dropped ("12 more such lines were dropped").
// Without it a page could push the whole history out of the log file
// within a second. One thread only.
//
// Portable: no platform headers here.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace mirovela {

class LogLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogLimit(int lines = 20, Clock::duration window = std::chrono::minutes(1))
      : lines_(lines), window_(window) {}

  // The lines to write for this one at time now: none, the line, or the
  // count of the dropped ones and the line.
  std::vector<std::string> admit(std::string_view line, Clock::time_point now) {
    // A time before the window's start (a clock set back): a new window.
    if (!started_ || now - windowStart_ >= window_ || now < windowStart_) {
      started_ = true;
      windowStart_ = now;
      used_ = 0;
    }
    std::vector<std::string> out;
    if (used_ >= lines_) {
      ++dropped_;
      return out;
    }
    ++used_;
    if (dropped_ > 0) {
      out.push_back(std::to_string(dropped_) + " more such lines were dropped");
      dropped_ = 0;
    }
    out.emplace_back(line);
    return out;
  }

  // Writes what admit lets through with log, any callable taking a line.
  template <class Log>
  void operator()(Log&& log, std::string_view line) {
    for (const std::string& text : admit(line, Clock::now())) log(text);
  }

 private:
  int lines_;
  Clock::duration window_;
  Clock::time_point windowStart_{};
  bool started_ = false;
  int used_ = 0;
  long long dropped_ = 0;
};

}  // namespace mirovela
