// The box shown when the browser engine (WebKitGTK) cannot run: the
// counterpart of the missing-runtime notice on Windows.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>

namespace mirovela {

// The Debian package that holds the engine.
inline constexpr std::string_view kEnginePackage = "libwebkit2gtk-4.1-0";

// Five lines: what is missing or stopped (a program of the engine, by
// path, or "le processus web"), the package to install, and the program to
// start again.
std::string engineNotice(std::string_view name, std::string_view missing, bool stopped);

}  // namespace mirovela
