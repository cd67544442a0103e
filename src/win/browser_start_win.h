// Starting the embedded browser in the host's window: the environment on
// the profile folder through the WebView2 loader, then a controller on the
// window, waiting for both while the window is served; and the browser's
// settings once it exists.
//
// The start is two calls, so that the browser's own start (its processes,
// hundreds of milliseconds on a real PC) overlaps the window's creation:
// requestEnvironment asks for the environment before there is a window,
// and finishBrowser asks for the controller on the window once both exist.
//
// Windows only. UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
  // When set and it holds, the wait ends at once as closedWhileWaiting:
  // whoever asked for this browser wants it no more.
  std::function<bool()> abandoned;
};

// A start under way: the environment asked for, its completion not yet
// handled, or handled before the window existed.
struct PendingBrowser {
  struct State;
  std::shared_ptr<State> state;
};

// Asks the loader for the environment; the failure when the loader cannot
// be found or refuses at once. Nothing is waited for.
Expected<PendingBrowser, HostFailure> requestEnvironment(const BrowserStart& start);

// Asks for the controller on window once the environment exists and serves
// the window until the browser exists and attach has run, or the start
// fails.
Expected<Browser, HostFailure> finishBrowser(HostWindow& window, PendingBrowser pending);

// Both at once, for a window that exists already.
Expected<Browser, HostFailure> startBrowser(HostWindow& window, const BrowserStart& start);

// Turns the developer tools and the default context menus on or off.
Error applySettings(ICoreWebView2* webview, bool developerFeatures);

// The runtime's version (ICoreWebView2Environment::get_BrowserVersionString),
// or "unknown" when it cannot be read.
std::string runtimeVersion(ICoreWebView2Environment* environment);

}  // namespace mirovela
