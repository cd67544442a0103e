// A platform built only for the unit tests: an engine in memory. It
// provides every link-time function of host/platform.h, so the host core,
// the bridge, the page policy and the failure table run here natively,
// and it records what the core asked of it. Its end of the process
// records the status and returns, so a test sees each failure's outcome
// and goes on.
//
// Portable: no platform headers here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"

namespace mirovela::fake {

inline constexpr std::string_view kTransportScript = "/* the fake engine's transport */";

struct Engine {
  // Arranged by the test before the call it affects.
  std::optional<HostFailure> createFailure;  // what createPlatformWindow fails with
  Error uiThreadError;                       // what prepareUiThread fails with

  // What the core asked of the platform, in order.
  std::vector<std::string> documentScripts;
  std::vector<std::string> evaluated;
  std::vector<std::string> navigated;
  std::vector<std::string> posted;
  int wakesPending = 0;  // wake-ups asked for and not yet served by run
  bool closed = false;

  // The failure table's outcomes.
  std::vector<std::string> notices;  // "<caption>: <text>"
  std::optional<int> endStatus;      // set by endProcess

  // The core's side, for playing the page: events->message(...),
  // events->documentStarted(...) and so on.
  PlatformEvents* events = nullptr;

  // Raises woken once for each pending wake-up.
  void serveWakes();
};

// The one engine of the process, reset to its first state.
Engine& reset();
Engine& engine();

}  // namespace mirovela::fake
