// The headless platform's engine in memory: a window that plays a page of
// the application calling a bound function, and records what the core and
// the shell asked of it, for the entry (main.cpp) to check.
//
// Portable: no platform headers here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"

namespace mirovela::headless {

// What the page does once loaded.
enum class Script {
  calls,      // posts a few calls and a stray message
  crashLoop,  // its browser ends three times at once
};

struct Record {
  Script script = Script::calls;
  std::optional<HostFailure> createFailure;  // what createPlatformWindow fails with

  std::vector<std::string> documentScripts;
  std::vector<std::string> navigated;
  std::vector<std::string> evaluated;  // the reply scripts
  std::vector<std::string> posted;     // the echoes
  std::vector<std::string> launched;   // what the opener handed to the system
  std::vector<std::string> notices;    // "<caption>: <text>"
  bool closed = false;
  bool recovered = false;  // browserEnded said to bring the browser back
};

Record& record();

// The address of the page that the engine plays.
inline constexpr std::string_view kPage = "https://www.mirovela.fr/webe/index.php";

}  // namespace mirovela::headless
