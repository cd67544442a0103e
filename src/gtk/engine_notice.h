// The boxes of the Linux program when the browser cannot start: the one
// for a program of the engine (WebKitGTK) that is missing, and the choice
// between it and the core's "could not start" box. No box of this program
// speaks of WebView2.
//
// Portable: no platform headers here, so the choice is tested natively.
#pragma once

#include <string>
#include <string_view>

#include "host/host_failure.h"

namespace mirovela {

// The Debian package that holds the engine.
inline constexpr std::string_view kEnginePackage = "libwebkit2gtk-4.1-0";

// Five lines: the missing program of the engine, by path, the package to
// install, and the program to start again.
std::string engineNotice(std::string_view name, std::string_view missing);

// The box for a start failure of the Linux program: the engine's own
// notice for its programs being missing, the core's for anything else.
std::string linuxStartNotice(const HostFailure& failure, std::string_view name);

}  // namespace mirovela
