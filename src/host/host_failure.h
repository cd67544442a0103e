// What each failure of the host means for the program, decided here and
// nowhere else. A platform reports its failures as values naming the
// step, engine-neutral, with the engine's own detail (its code, the part
// of it that is missing) in the failure; the core hands them to carryOut,
// which carries out the step's row: the log line, the notice, and the end
// of the process with the row's status. The portable code ends the
// process through here only; each platform has one end primitive
// (endProcess, host/platform.h) that nothing else calls.
//
// | step                 | log line          | notice                   | status |
// |----------------------|-------------------|--------------------------|--------|
// | window,              | the error's text  | the platform's start     | 0      |
// | engineMissing,       |                   | notice                   |        |
// | engineStart          |                   |                          |        |
// | engineReady,         | the error's text  | none                     | 1      |
// | settings, script,    |                   |                          |        |
// | display, transport   |                   |                          |        |
// | profileInUse         | the error's text  | profileInUseNotice       | 1      |
// |                      |                   | (host/start_notice.h)    |        |
// | closedWhileWaiting   | none              | none                     | 0      |
// | browserStopped       | the error's text  | browserStoppedNotice     | 1      |
// |                      | ("the browser     | (host/crash_loop.h)      |        |
// |                      | ended three times |                          |        |
// |                      | within a minute:  |                          |        |
// |                      | giving up")       |                          |        |
//
// Nothing is torn down one by one on the ways out: the end of the process
// releases the window, the browser and whatever else the platform holds.
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace mirovela {

enum class HostStep {
  window,              // the window cannot be created
  engineMissing,       // the engine, or a part of it, is not installed
  engineStart,         // the engine refuses to start
  engineReady,         // the engine's start fails once under way
  settings,            // the browser settings cannot be read or applied
  script,              // a script for the page cannot be converted
  display,             // there is no display to open a window on
  transport,           // the page's message channel cannot be set up
  profileInUse,        // the profile is held by a browser of another runtime version
  closedWhileWaiting,  // the window closed before the browser existed
  browserStopped,      // the browser ended too often to bring it back (crash_loop.h)
};

struct HostFailure {
  HostStep step = HostStep::window;
  Error error;
  // The engine's detail, for the platform's notice: what is missing (a
  // program of the engine, by path), when the notice names it.
  std::string subject;
  // The engine's code, when the step has one (the engine's refusal to
  // start): the notice gives it, and tells a missing engine by it.
  std::optional<std::uint32_t> code = std::nullopt;
};

// Which box a row shows before the end.
enum class HostNotice {
  none,
  startFailed,     // the platform's start notice (platformNotice)
  browserStopped,  // browserStoppedNotice
  profileInUse,    // profileInUseNotice
};

// One row of the table.
struct HostOutcome {
  bool logged = false;                   // the error's text goes to the log
  HostNotice notice = HostNotice::none;  // shown after the log line, before the end
  int status = 0;                        // the process's exit status
};

HostOutcome outcomeOf(HostStep step);

// Carries out the row of failure.step for the application appName, through
// the platform's notice and end of the process (host/platform.h). Returns only
// where the platform's end returns, as the tests' does.
void carryOut(const HostFailure& failure, std::string_view appName);

}  // namespace mirovela
