// WebView2's request for a new window (window.open, a form or a link with
// a target, a link opened by script): the program never opens one. The
// request is always marked handled, so that the runtime opens no window of
// its own either; then host/new_window.h decides where the address goes.
//
// Windows only. UI thread.
#pragma once

#include <functional>
#include <string_view>

#include "win/webview2_win.h"

namespace mirovela {

// Answers args: handled in every case; an address of the application
// (homeDomain) goes to navigateHere, one that the external opener accepts
// to the opener (main/opener.h: openExternal's check, then its launcher), and
// any other is refused with a log line.
void answerNewWindowRequest(ICoreWebView2NewWindowRequestedEventArgs* args,
                            std::string_view homeDomain,
                            const std::function<void(std::string_view)>& navigateHere);

}  // namespace mirovela
