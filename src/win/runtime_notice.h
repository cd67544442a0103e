// The box shown when the browser runtime (Microsoft Edge WebView2) is
// missing.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>

namespace mirovela {

// The five lines of the box: what is missing, where to get it, and the
// program to start again.
std::string runtimeNotice(std::string_view name, std::string_view downloadUrl);

}  // namespace mirovela
