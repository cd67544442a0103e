// Which of WebView2's failed loads a network coming back may mend.
//
// Portable: no platform headers here (the numbers are WebView2's
// COREWEBVIEW2_WEB_ERROR_STATUS values), so the rule is tested natively.
#pragma once

namespace mirovela {

// The server unreachable, a timeout, a connection aborted, reset, lost or
// refused, a name that does not resolve.
bool isNetworkErrorStatus(int status);

}  // namespace mirovela
