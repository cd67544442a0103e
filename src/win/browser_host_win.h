// The Win32/WebView2 platform of the host core. It provides, for
// host/platform.h:
//   prepareUiThread       a single-threaded COM apartment for the whole run
//   createPlatformWindow  the host window (host_window_win) and the WebView2
//                         browser started in it (browser_start_win), the
//                         transport script (bridge/bridge.h) as the first
//                         document script
//   platformNotice        the missing-runtime notice when the runtime is
//                         missing, else that the browser could not start
//                         (runtime_notice.h)
//   showNotice            MessageBoxW
//   endProcess            std::_Exit
// and, beside it in this folder, launchExternal (opener_win.cpp: rundll32),
// userDataFolder and createDirectories (main_win.cpp:
// %LOCALAPPDATA%\<name>) and the process entry (main_win.cpp: WinMain).
//
// Windows only. Everything runs on the UI thread except PlatformWindow::wake.
#pragma once

#include "host/platform.h"
#include "host/reconnect.h"

namespace mirovela {

// The delays between tries of an application that the system reports
// reachable but that does not answer. The program keeps the defaults
// (host/reconnect.h); a test build of it sets shorter ones before the
// program's entry runs, so that a retry comes within a test's time.
RetryDelays& retryDelays();

// When the browser's environment is asked for: before the window is made
// (the program's order: the browser's own start then overlaps the window's
// creation) or once it shows (the order a measuring build keeps, to tell
// what the first costs the window).
enum class StartOrder { environmentFirst, windowFirst };
StartOrder& startOrder();

}  // namespace mirovela
