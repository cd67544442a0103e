// A boundary that no exception crosses: the window procedure, the browser's
// callbacks and dispatched work run through it, so a throw becomes a log
// line instead of unwinding into the system or the browser.
//
// Portable: no platform headers here.
#pragma once

#include <exception>
#include <string>

#include "base/log.h"

namespace mirovela {

// Runs fn; an exception it lets out is logged as "<where>: <what>".
template <class Fn>
void guarded(const char* where, Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    logLine(std::string(where) + ": " + e.what());
  } catch (...) {
    logLine(std::string(where) + ": unknown exception");
  }
}

}  // namespace mirovela
