// BrowserHost on Windows: ties the host window, the WebView2 browser and
// the portable bridge together, and serves the operations the shell calls.
// The window is host_window_win, the browser's start browser_start_win,
// what pages may do page_policy, and what a failure means host_failure.
//
// Windows only. Everything here runs on the UI thread except dispatch.
#include "host/browser_host.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"
#include "base/owners_win.h"
#include "base/wide_win.h"
#include "bridge/bridge.h"
#include "win/browser_start_win.h"
#include "win/com_handler_win.h"
#include "host/host_failure.h"
#include "win/host_window_win.h"
#include "win/hresult_win.h"
#include "host/page_policy.h"
#include "win/page_policy_win.h"

namespace mirovela {

void prepareUiThread() {
  if (Error e = check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED),
                      "Warning: CoInitializeEx call failed: E="))
    logLine(e.text());
}

struct BrowserHost::Impl {
  bool focusBrowserOnActivate = false;
  std::string homeDomain;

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

  Error attach(const Browser& started);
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
  const std::wstring wide = widen(script, &error);
  if (error) {
    logLine("cannot add document script: " + error.text());
    return;
  }
  // A registration that fails is not reported: the page simply lacks it.
  (void)browser.webview->AddScriptToExecuteOnDocumentCreated(wide.c_str(), nullptr);
}

void BrowserHost::Impl::evaluate(std::string_view script) {
  Error error;
  const std::wstring wide = widen(script, &error);
  if (error) return settle({HostStep::script, error});
  // The script's value and its errors are the page's own.
  (void)browser.webview->ExecuteScript(wide.c_str(), nullptr);
}

void BrowserHost::Impl::postWebMessage(std::string_view text) {
  // The text was read from the browser's UTF-16 up to its first NUL. An
  // echo the browser refuses is lost, like one the page does not read.
  (void)browser.webview->PostWebMessageAsString(widen(text).c_str());
}

std::unique_ptr<BrowserHost> BrowserHost::create(const HostOptions& options) {
  auto impl = std::make_unique<Impl>();
  Impl& host = *impl;
  host.focusBrowserOnActivate = options.focusBrowserOnActivate;
  host.homeDomain = options.homeDomain;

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
  if (std::optional<HostFailure> failure = startBrowser(*host.window, start)) {
    settle(*failure);
    return nullptr;
  }

  host.addDocumentScript(transportScript());
  host.fitToWindow();
  if (Error e = applySettings(host.browser.webview.get(), options.developerFeatures)) {
    settle({HostStep::settings, e});
    return nullptr;
  }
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
  // A navigation that fails is not reported.
  (void)impl_->browser.webview->Navigate(wide.c_str());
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
