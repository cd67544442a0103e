// What the Linux program does when a page asks for a new window
// (window.open, a form or a link with a target, a link opened by script):
// WebKitGTK's "create" signal. The program never opens a second window;
// the request goes where host/new_window.h decides: the program's own
// window, the external opener, or nowhere (logged).
//
// Linux only. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace mirovela {

// Connects to view's "create" signal; view lives until the process ends,
// and so does what this makes.
void handleNewWindowRequests(WebKitWebView* view, std::string homeDomain);

}  // namespace mirovela
