// What each failure of the host means for the program, decided here and
// nowhere else. A platform edge reports its failures as values naming the
// step; the core hands them to settle, which carries out the step's row:
// the log line, the platform's notice, and the end of the process with the
// row's status.
//
// | step                        | log line         | notice          | status |
// |-----------------------------|------------------|-----------------|--------|
// | window, loader,             | the error's text | the platform's  | 0      |
// | environmentCall,            |                  | (engine missing)|        |
// | engineMissing               |                  |                 |        |
// | environmentCompletion,      | the error's text | none            | 1      |
// | controller, settings,       |                  |                 |        |
// | script, display, transport  |                  |                 |        |
// | closedWhileWaiting          | none             | none            | 0      |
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
  window,                 // the window cannot be created
  loader,                 // the engine's loader cannot be found (WebView2)
  environmentCall,        // the loader refuses to start the environment
  engineMissing,          // a program of the engine is missing (WebKitGTK)
  environmentCompletion,  // the environment completes with a failure
  controller,             // the controller request or its completion fails
  settings,               // the browser settings cannot be read or applied
  script,                 // a script for the page cannot be converted
  display,                // there is no display to open a window on
  transport,              // the page's message channel cannot be set up
  closedWhileWaiting,     // the window closed before the browser existed
};

struct HostFailure {
  HostStep step = HostStep::window;
  Error error;
  // What the notice names, when the platform's notice names something
  // (the missing program of the engine).
  std::string subject;
  // The HRESULT, when the step has one (the loader's refusal): the
  // notice tells a missing runtime from any other failure by it.
  std::optional<std::uint32_t> code = std::nullopt;
};

// One row of the table.
struct HostOutcome {
  bool logged = false;  // the error's text goes to the log
  bool notice = false;  // the platform's notice is shown, then the end
  int status = 0;       // the process's exit status
};

HostOutcome outcomeOf(HostStep step);

// Carries out the row of failure.step for the application appName, through
// the platform's notice and end of the process (host/edge.h). Returns only
// where the platform's end returns, as the tests' does.
void settle(const HostFailure& failure, std::string_view appName);

}  // namespace mirovela
