// The boxes of the Windows program when the browser cannot start: the one
// for a missing browser runtime (Microsoft Edge WebView2), and the choice
// between it and the core's "could not start" box.
//
// | failure                                                  | box                      |
// |----------------------------------------------------------|--------------------------|
// | engineMissing (no loader entry at all), or engineStart    | the runtime notice       |
// | with 80070002 (the loader finds no runtime)               | (component missing)      |
// | any other start failure with a notice                     | browser not started,     |
// |                                                           | with the code            |
//
// Portable: no platform headers here, so the choice is tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_failure.h"

namespace mirovela {

// The loader finds no runtime: the file-not-found HRESULT.
inline constexpr std::uint32_t kRuntimeNotFound = 0x80070002u;

// The five lines of the box: what is missing, where to get it, and the
// program to start again.
std::string runtimeNotice(std::string_view name, std::string_view downloadUrl);

// True when the failure means that the WebView2 component is missing.
bool runtimeIsMissing(const HostFailure& failure);

// The box for a start failure of the Windows program.
std::string windowsStartNotice(const HostFailure& failure, std::string_view name,
                               std::string_view downloadUrl);

}  // namespace mirovela
