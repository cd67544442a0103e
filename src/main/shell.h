// The shell's own pieces that need no platform: the profile folder's rule
// on Windows and the link routing script.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>

namespace mirovela {

// The browser profile folder: the value of LOCALAPPDATA (empty when unset)
// joined with the application's name. A value that is empty or not an
// absolute path would put the profile under whatever the current folder
// happens to be: the system's own local application data folder
// (knownFolder) takes its place then. When that is not an absolute path
// either, the result is empty: no folder, never a relative one.
std::string profileFolder(std::string_view localAppData, std::string_view knownFolder,
                          std::string_view name);

// The document script that routes link clicks by the application's
// domain: links that leave it go to window.openExternal.
std::string routingScript(std::string_view domain);

}  // namespace mirovela
