// The Win32/WebView2 edge of the host core. It provides, for host/edge.h:
//   prepareUiThread  a single-threaded COM apartment for the whole run
//   createEdge       the host window (host_window_win) and the WebView2
//                    browser started in it (browser_start_win), the
//                    transport script (bridge/bridge.h) as the first
//                    document script
//   edgeNotice       the missing-runtime notice when the runtime is
//                    missing, else that the browser could not start
//                    (runtime_notice.h)
//   showNotice       MessageBoxW
//   endProcess       std::_Exit
// and, beside it in this folder, launchExternal (opener_win.cpp: rundll32)
// and userDataFolder (main_win.cpp: %LOCALAPPDATA%\<name>).
//
// Windows only. Everything runs on the UI thread except Edge::wake.
#pragma once

#include "host/edge.h"
