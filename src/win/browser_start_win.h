// Starting the embedded browser in the host's window: the environment on
// the profile folder through the WebView2 loader, then a controller on the
// window, waiting for both while the window is served; and the browser's
// settings once it exists.
//
// Windows only. UI thread.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/owners_win.h"
#include "host/host_failure.h"
#include "win/host_window_win.h"
#include "win/webview2_win.h"

namespace mirovela {

// The embedded browser, once its controller exists.
struct Browser {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
};

struct BrowserStart {
  // The browser profile (main/system.h's userDataFolder).
  std::string userDataFolder;
  // Runs inside the controller's completion, as soon as the browser
  // exists: registers its event handlers. An error fails the start.
  std::function<Error(const Browser&)> attach;
};

// Starts the browser in window and serves the window until the browser
// exists and attach has run, or the start fails.
Expected<Browser, HostFailure> startBrowser(HostWindow& window, const BrowserStart& start);

// Turns the developer tools and the default context menus on or off.
Error applySettings(ICoreWebView2* webview, bool developerFeatures);

}  // namespace mirovela
