// What each failure of the host means for the program, decided here and
// nowhere else. The host's steps report failures as values naming the
// step; the host hands them to settle, which writes the log line and ends
// the process or lets create yield no host.
//
// | step                  | log line            | outcome                          |
// |-----------------------|---------------------|----------------------------------|
// | window, loader,       | the error's text    | create yields none; the shell    |
// | environmentCall       |                     | shows the runtime notice, 0      |
// | environmentCompletion,| the error's text    | the process ends at once, 1      |
// | controller, settings, |                     |                                  |
// | script                |                     |                                  |
// | closedWhileWaiting    | none                | the process ends at once, 0      |
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"

namespace mirovela {

enum class HostStep {
  window,                 // the window cannot be created
  loader,                 // the WebView2 loader entry cannot be obtained
  environmentCall,        // the loader refuses to start the environment
  environmentCompletion,  // the environment completes with a failure
  controller,             // the controller request or its completion fails
  settings,               // the browser settings cannot be read or applied
  script,                 // a script for the page cannot be converted
  closedWhileWaiting,     // the window closed before the browser existed
};

struct HostFailure {
  HostStep step = HostStep::window;
  Error error;
  std::optional<std::uint32_t> code = std::nullopt;  // the HRESULT, when the step has one
};

// What create tells the shell about a start that yielded no host, for the
// notice it shows (main/start_notice.h).
struct StartFailure {
  HostStep step = HostStep::window;
  std::optional<std::uint32_t> code;
};

// Carries out the table for one failure. Returns only for the steps whose
// outcome is that create yields no host, after the log line.
void settle(const HostFailure& failure);

}  // namespace mirovela
