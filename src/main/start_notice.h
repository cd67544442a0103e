// The box shown when the browser cannot start, chosen by what went wrong.
//
// | platform | failure                                            | box                 |
// |----------|----------------------------------------------------|---------------------|
// | Windows  | no loader entry at all, or the loader finds no     | the runtime notice  |
// |          | runtime (80070002)                                 | (component missing) |
// | Windows  | any other start failure with a notice              | browser not started,|
// |          |                                                    | with the code       |
// | Linux    | a program of the engine missing                    | the engine's notice |
// | Linux    | any other                                          | browser not started |
//
// The runtime notice sends the user to install a component; saying so when
// the component is there and something else failed sends them the wrong
// way. The Linux program's own engine notice is gtk/engine_notice.h's.
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_failure.h"

namespace mirovela {

enum class HostPlatform { windows, linux };

// The loader finds no runtime: the file-not-found HRESULT.
inline constexpr std::uint32_t kRuntimeNotFound = 0x80070002u;

// True when the failure means that the WebView2 component is missing.
bool runtimeIsMissing(HostPlatform platform, const HostFailure& failure);

// The box for a browser that could not start for another reason.
std::string browserNotStartedNotice(std::string_view name, std::optional<std::uint32_t> code);

// The text of the box shown for failure, but for the Linux engine's
// missing programs.
std::string startFailureNotice(HostPlatform platform, const HostFailure& failure,
                               std::string_view name, std::string_view downloadUrl);

}  // namespace mirovela
