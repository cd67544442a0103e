// BrowserHost on Windows: ties the host window, the WebView2 browser and
// the portable bridge together, and serves the operations the shell calls.
// The window is host_window_win, the browser's start browser_start_win,
// what pages may do page_policy, and what a failure means host_failure.
//
// Windows only. Everything here runs on the UI thread except dispatch.
#include "host/browser_host.h"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"
#include "base/owners_win.h"
#include "base/wide_win.h"
#include "bridge/bridge.h"
#include "host/browser_start_win.h"
#include "host/com_handler_win.h"
#include "host/crash_loop.h"
#include "host/host_failure.h"
#include "host/host_window_win.h"
#include "host/network_watch_win.h"
#include "host/hresult_win.h"
#include "host/page_policy.h"
#include "host/page_policy_win.h"
#include "host/reconnect.h"

namespace mirovela {

void prepareUiThread() {
  if (Error e = check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED),
                      "Warning: CoInitializeEx call failed: E="))
    logLine(e.text());
}

struct BrowserHost::Impl {
  bool focusBrowserOnActivate = false;
  std::string homeDomain;
  std::string title;
  std::string userDataFolder;
  bool developerFeatures = false;

  bool ready = false;
  bool focusPending = false;
  // Set when run returns: work still queued then is dropped, even if some
  // later loop hands the window a wake-up.
  bool stopped = false;
  std::unique_ptr<HostWindow> window;
  Browser browser;
  std::unique_ptr<Bridge> bridge;

  // Work taken from the bridge's queue and not yet run; next is the first
  // item still to run. Items run from here one by one, so a drain that
  // starts while another waits inside an item (in a loop of its own) goes
  // on in queue order instead of overtaking it.
  std::vector<WorkItem> taken;
  std::size_t next = 0;

  // Every document script in the order registered, for a browser made
  // again; and the registrations of the current browser not yet complete.
  // A script reaches only documents created after its registration has
  // completed, so a navigation waits for them.
  std::vector<std::wstring> scripts;
  int pendingScripts = 0;
  unsigned generation = 0;  // of the browser: completions of an old one count for nothing
  std::string startAddress;
  CrashLoop crashes;
  Reconnect reconnect;
  std::unique_ptr<NetworkWatch> network;

  Error attach(const Browser& started);
  void registerScript(const std::wstring& script);
  bool waitForScripts();
  void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  void onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
  void onNetworkChanged(bool available);
  void recover();
  void fitToWindow();
  void focusBrowser();
  void onActivated();
  void onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  void runWork();

  void addDocumentScript(std::string_view script);
  void evaluate(std::string_view script);
  void postWebMessage(std::string_view text);
};

Error BrowserHost::Impl::attach(const Browser& started) {
  browser = started;
  EventRegistrationToken token{};
  auto messages = WebMessageReceived::make(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        onWebMessage(args);
      });
  if (Error e = check(browser.webview->add_WebMessageReceived(messages.get(), &token),
                      "Creating controller failed with "))
    return e;
  auto permissions = PermissionRequested::make(
      [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        answerPermissionRequest(args, homeDomain);
      });
  if (Error e = check(browser.webview->add_PermissionRequested(permissions.get(), &token),
                      "Creating controller failed with "))
    return e;
  auto failures = ProcessFailed::make(
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { onProcessFailed(args); });
  if (Error e = check(browser.webview->add_ProcessFailed(failures.get(), &token),
                      "Creating controller failed with "))
    return e;
  auto navigations = NavigationCompleted::make(
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        onNavigationCompleted(args);
      });
  if (Error e = check(browser.webview->add_NavigationCompleted(navigations.get(), &token),
                      "Creating controller failed with "))
    return e;

  ready = true;
  if (focusPending) focusBrowser();
  return {};
}

// The browser's answers to bounds, focus and moves change nothing the
// program could act on: their results are dropped.

void BrowserHost::Impl::fitToWindow() {
  (void)browser.controller->put_Bounds(window->clientArea());
}

void BrowserHost::Impl::focusBrowser() {
  (void)browser.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void BrowserHost::Impl::onActivated() {
  if (!focusBrowserOnActivate) return;
  if (ready) {
    focusBrowser();
  } else {
    focusPending = true;
  }
}

void BrowserHost::Impl::onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // A message that is not a string has no text; a sender that cannot be
  // read has no address, which no page may call from.
  CoTaskText text, source;
  const bool isString =
      !check(args->TryGetWebMessageAsString(text.put()), "TryGetWebMessageAsString: ") &&
      text.get();
  const std::string sender =
      check(args->get_Source(source.put()), "get_Source: ") ? std::string() : narrow(source.get());
  bridge->onWebMessage(isString ? narrow(text.get()) : std::string(), isString, sender);
  // text and source are freed here, after the echo has been posted.
}

void BrowserHost::Impl::runWork() {
  if (stopped) return;
  for (WorkItem& work : bridge->takeWork()) taken.push_back(std::move(work));
  while (next < taken.size()) {
    WorkItem work = std::move(taken[next++]);
    guarded("dispatched work", work);
  }
  taken.clear();
  next = 0;
}

void BrowserHost::Impl::addDocumentScript(std::string_view script) {
  Error error;
  std::wstring wide = widen(script, &error);
  if (error) {
    logLine("cannot add document script: " + error.text());
    return;
  }
  registerScript(wide);
  scripts.push_back(std::move(wide));
}

void BrowserHost::Impl::registerScript(const std::wstring& script) {
  // While a browser is made again there is none: recover registers them all.
  if (!browser.webview) return;
  ++pendingScripts;
  // A registration that fails is not reported: the page simply lacks it.
  auto done = ScriptAdded::make([this, of = generation](HRESULT, LPCWSTR) {
    if (of == generation && pendingScripts > 0) --pendingScripts;
  });
  if (FAILED(browser.webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get())))
    --pendingScripts;  // no completion will come
}

bool BrowserHost::Impl::waitForScripts() {
  if (pendingScripts == 0) return true;
  return window->serveUntil([this] { return pendingScripts == 0; });
}

// The three ends the program mends: the browser process (a new browser in
// the same window), a page's renderer gone or hung (the page again). Any
// other process is the runtime's business, and its defaults stay.
void BrowserHost::Impl::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  const bool browserGone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (!browserGone && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
    return;
  logLine("the browser's " + std::string(browserGone ? "process" : "page process") +
          " ended (kind " + std::to_string(static_cast<int>(kind)) + ")");
  // The document is gone, and the calls it made with it: a reply queued
  // for one of them would land in the new document's registry.
  (void)bridge->takeWork();
  if (crashes.ended(CrashLoop::Clock::now())) {
    logLine("the browser ended three times within a minute: giving up");
    MessageBoxW(nullptr, widen(browserStoppedNotice(title)).c_str(), widen(title).c_str(),
                MB_ICONERROR | MB_OK);
    std::_Exit(1);
  }
  if (!browserGone) {
    (void)browser.webview->Reload();
    return;
  }
  // Not from inside the dead browser's own event: from the message loop.
  bridge->dispatch([this] { recover(); });
}

void BrowserHost::Impl::recover() {
  ++generation;
  pendingScripts = 0;
  ready = false;
  (void)browser.controller->Close();
  browser = {};
  BrowserStart start;
  start.userDataFolder = userDataFolder;
  start.attach = [this](const Browser& started) { return attach(started); };
  if (std::optional<HostFailure> failure = startBrowser(*window, start)) {
    // Nothing to come back to: the window closed meanwhile, or the
    // browser cannot start again.
    if (failure->step == HostStep::closedWhileWaiting) std::_Exit(0);
    logLine(failure->error.text());
    std::_Exit(1);
  }
  for (const std::wstring& script : scripts) registerScript(script);
  fitToWindow();
  if (Error e = applySettings(browser.webview.get(), developerFeatures))
    return settle({HostStep::settings, e});
  if (!waitForScripts() || startAddress.empty()) return;
  logLine("loading " + startAddress + " again");
  (void)browser.webview->Navigate(widen(startAddress).c_str());
}

void BrowserHost::Impl::onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success))) return;
  if (success) return reconnect.loadEnded(false);
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  (void)args->get_WebErrorStatus(&status);
  const bool network = isNetworkErrorStatus(static_cast<int>(status));
  // The runtime's own error page stays until the network is back.
  if (network)
    logLine("the page could not be loaded (web error status " +
            std::to_string(static_cast<int>(status)) + "): waiting for the network");
  reconnect.loadEnded(network);
}

void BrowserHost::Impl::onNetworkChanged(bool available) {
  if (!ready || !reconnect.networkReported(available)) return;
  logLine("the network is back: loading the page again");
  (void)browser.webview->Reload();
}

void BrowserHost::Impl::evaluate(std::string_view script) {
  Error error;
  const std::wstring wide = widen(script, &error);
  if (error) return settle({HostStep::script, error});
  if (!browser.webview) return;  // the document is gone with its browser
  // The script's value and its errors are the page's own.
  (void)browser.webview->ExecuteScript(wide.c_str(), nullptr);
}

void BrowserHost::Impl::postWebMessage(std::string_view text) {
  // The text was read from the browser's UTF-16 up to its first NUL. An
  // echo the browser refuses is lost, like one the page does not read.
  if (browser.webview) (void)browser.webview->PostWebMessageAsString(widen(text).c_str());
}

std::unique_ptr<BrowserHost> BrowserHost::create(const HostOptions& options,
                                                 StartFailure* failure) {
  const auto tell = [failure](const HostFailure& f) {
    if (failure) *failure = StartFailure{f.step, f.code};
  };
  auto impl = std::make_unique<Impl>();
  Impl& host = *impl;
  host.focusBrowserOnActivate = options.focusBrowserOnActivate;
  host.homeDomain = options.homeDomain;
  host.title = options.title;
  host.userDataFolder = options.userDataFolder;
  host.developerFeatures = options.developerFeatures;

  WindowEvents events;
  events.moved = [&host] {
    if (host.ready) (void)host.browser.controller->NotifyParentWindowPositionChanged();
  };
  events.resized = [&host] {
    if (host.ready) host.fitToWindow();
  };
  events.activated = [&host] { host.onActivated(); };
  events.woken = [&host] { host.runWork(); };
  Error error;
  host.window = HostWindow::create(options, std::move(events), &error);
  if (!host.window) {
    settle({HostStep::window, error});
    tell({HostStep::window, {}});
    return nullptr;
  }

  const std::string domain = options.homeDomain;
  host.bridge = std::make_unique<Bridge>(
      Bridge::Platform{
          [&host](std::string_view s) { host.addDocumentScript(s); },
          [&host](std::string_view s) { host.evaluate(s); },
          [&host](std::string_view s) { host.postWebMessage(s); },
          // A wake-up that cannot be posted leaves the work queued for the
          // next one; once the window is gone, for none.
          [window = host.window.get()] { (void)window->wake(); },
          [](std::string_view line) { logLine(line); },
      },
      [domain](std::string_view sender) { return mayCallNativeFunctions(sender, domain); });

  BrowserStart start;
  start.userDataFolder = options.userDataFolder;
  start.attach = [&host](const Browser& started) { return host.attach(started); };
  if (std::optional<HostFailure> started = startBrowser(*host.window, start)) {
    settle(*started);
    tell(*started);
    return nullptr;
  }

  host.addDocumentScript(transportScript());
  host.fitToWindow();
  if (Error e = applySettings(host.browser.webview.get(), options.developerFeatures)) {
    settle({HostStep::settings, e});
    return nullptr;
  }
  // After the browser: its runtime may be what answers for the network.
  host.network = NetworkWatch::start([&host](bool available) { host.onNetworkChanged(available); });
  return std::unique_ptr<BrowserHost>(new BrowserHost(std::move(impl)));
}

BrowserHost::BrowserHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserHost::~BrowserHost() {
  // The window, the browser and the apartment live until the process ends;
  // keep the state the window procedure and the handlers point at.
  if (impl_) (void)impl_.release();
}

Error BrowserHost::bind(const std::string& name, BoundFunction fn) {
  return impl_->bridge->bind(name, std::move(fn));
}

void BrowserHost::addDocumentScript(std::string_view script) { impl_->addDocumentScript(script); }

void BrowserHost::navigate(std::string_view address) {
  Error error;
  const std::wstring wide = widen(address, &error);
  if (error) return;
  impl_->startAddress = std::string(address);
  // Only once every document script registered so far reaches the
  // document; if the window closes meanwhile, there is nothing to load.
  if (!impl_->waitForScripts()) return;
  // A navigation that fails is not reported.
  if (impl_->browser.webview) (void)impl_->browser.webview->Navigate(wide.c_str());
}

void BrowserHost::evaluate(std::string_view script) { impl_->evaluate(script); }

void BrowserHost::dispatch(std::function<void()> work) { impl_->bridge->dispatch(std::move(work)); }

void BrowserHost::run() {
  // Dispatched work runs from the window procedure, in this loop and in any
  // modal loop inside it. Ends at the quit message or once the window is
  // gone: whatever is still posted or queued then is dropped.
  impl_->window->serve();
  impl_->stopped = true;
}

void BrowserHost::close() { impl_->window->close(); }

}  // namespace mirovela
