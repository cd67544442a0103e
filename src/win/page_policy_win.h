// The page policy applied to WebView2's permission requests.
//
// Windows only. UI thread.
#pragma once

#include <functional>
#include <string_view>

#include "win/webview2_win.h"

namespace mirovela {

// Answers one request at once, before the handler returns: ALLOW for a
// clipboard read by a document that the core's mayReadClipboard grants
// (host/page_policy.h), DEFAULT (the
// runtime's own handling) for everything else, and for a request whose
// kind or address cannot be read.
void answerPermissionRequest(ICoreWebView2PermissionRequestedEventArgs* args,
                             const std::function<bool(std::string_view)>& mayReadClipboard);

}  // namespace mirovela
