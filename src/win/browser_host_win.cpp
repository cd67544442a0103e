// The Win32/WebView2 platform window (browser_host_win.h): the host window, the
// WebView2 browser started in it, and the operations the core asks of them.
// The window is host_window_win, the browser's start browser_start_win,
// and WebView2's permission requests page_policy_win.
//
// Windows only. Everything here runs on the UI thread except wake.
#include "win/browser_host_win.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/logged_address.h"
#include "base/owners_win.h"
#include "base/until_process_end.h"
#include "base/wide_win.h"
#include "bridge/bridge.h"
#include "host/busy_page.h"
#include "host/held_profile.h"
#include "host/reconnect.h"
#include "main/settings.h"
#include "win/browser_start_win.h"
#include "win/busy_question_win.h"
#include "win/com_handler_win.h"
#include "win/host_window_win.h"
#include "win/hresult_win.h"
#include "win/network_watch_win.h"
#include "win/new_window_win.h"
#include "win/page_policy_win.h"
#include "win/runtime_notice.h"
#include "win/web_error_status.h"

namespace mirovela {

Error prepareUiThread() {
  // Not fatal: WebView2 reports it later if the apartment is wrong.
  if (Error e = check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED),
                      "Warning: CoInitializeEx call failed: E="))
    logLine(e.text());
  return {};
}

std::string platformNotice(const HostFailure& failure, std::string_view appName) {
  return windowsStartNotice(failure, appName, runtimeDownloadUrl);
}

void showNotice(std::string_view text, std::string_view caption) {
  MessageBoxW(nullptr, widenBestEffort(text).c_str(), widenBestEffort(caption).c_str(),
              MB_ICONERROR | MB_OK);
}

void endProcess(int status) { std::_Exit(status); }

StartOrder& startOrder() {
  static StartOrder order = StartOrder::environmentFirst;
  return order;
}

RetryDelays& retryDelays() {
  static RetryDelays delays;
  return delays;
}

namespace {

// The host window's timers.
constexpr UINT_PTR kNetworkReportTimer = 1;  // a report of the network to act on
constexpr UINT_PTR kRetryTimer = 2;          // the next try of an unreachable application
// What support needs first of a log: which program, on which runtime,
// with which profile.
void logStart(std::string_view profileFolder, ICoreWebView2Environment* environment) {
  std::string line(appName);
  line += " " + std::string(appVersion);
  line += ", WebView2 runtime " + cutText(runtimeVersion(environment), 64);
  line += ", profile " + std::string(profileFolder);
  logLine(line);
}

// The platform's window (host/platform.h). The window procedure and the
// browser's handlers point at this until the process ends.
struct WinPlatform final : PlatformWindow {
  explicit WinPlatform(PlatformEvents& e) : events(e) {}
  PlatformEvents& events;
  bool focusBrowserOnActivate = false;
  std::string userDataFolder;
  std::string homeDomain;
  bool developerFeatures = false;

  bool ready = false;
  bool focusPending = false;
  std::unique_ptr<HostWindow> window;
  Browser browser;

  // Every document script in the order registered, for a browser made
  // again; and the registrations of the current browser not yet complete.
  // A script reaches only documents created after its registration has
  // completed, so a navigation waits for them.
  std::vector<std::wstring> scripts;
  int pendingScripts = 0;
  unsigned generation = 0;  // of the browser: completions of an old one count for nothing
  std::string startAddress;
  Reconnect reconnect{retryDelays()};
  // Started once a load has failed for a network reason, and kept from
  // then on: until then nothing needs the network's word.
  std::unique_ptr<NetworkWatch> network;
  // The latest report of the network's manager not yet acted on: the sink
  // only notes it, inside the manager's call, and the loop acts on it.
  std::optional<bool> networkReport;
  // The number of the document shown, counted at each ContentLoading (see
  // watchDocuments); a reply goes only to the document whose call it answers.
  DocumentNumber documentShown = 0;
  bool recoverPending = false;  // the browser process ended: make a new one

  // A busy page: the question once a spell has lasted, asked from the
  // message loop (never inside the browser's event), one at a time.
  BusyPage busyPage;
  bool busyQuestionPending = false;
  bool busyQuestionShown = false;

  // After an end, the profile may stay held for a moment (held_profile.h).
  // Set by the current browser's environment when its process is gone,
  // where the runtime reports it (ICoreWebView2Environment5).
  HeldProfileRetry heldProfile;
  std::shared_ptr<bool> browserProcessGone;

  Error attach(const Browser& started);
  void registerScript(const std::wstring& script);
  bool waitForScripts();
  void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  void onUnresponsive();
  void askAboutBusyPage();
  Error watchBrowserProcess(const Browser& started);
  void waitForEndedBrowser(const std::shared_ptr<bool>& gone, unsigned of);
  bool overtaken(unsigned of) const { return of != generation || recoverPending; }
  void serveFor(std::chrono::milliseconds delay, unsigned of);
  void onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
  void onNetworkChanged(bool available);
  void onNetworkReport();
  void onRetryDue();
  void onTimer(UINT_PTR id);
  void watchNetwork();
  void reloadFor(std::string_view why);
  void follow(const ReconnectStep& step);
  void recover();
  void fitToWindow();
  void focusBrowser();
  void onActivated();
  void onWebMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);
  Error watchDocuments();
  bool fromCurrentBrowser(ICoreWebView2* sender) const;

  // PlatformWindow.
  void addDocumentScript(std::string_view script) override;
  void evaluate(std::string_view script) override;
  void navigate(std::string_view address) override;
  void postWebMessage(std::string_view text) override;
  // A wake-up that cannot be posted leaves the work queued for the next
  // one; once the window is gone, for none.
  void wake() override { ignore(window->wake()); }
  void run() override;
  void close() override { window->close(); }
};

Error WinPlatform::attach(const Browser& started) {
  browser = started;
  EventRegistrationToken token{};
  auto messages = WebMessageReceived::make(
      [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
        onWebMessage(sender, args);
      });
  if (Error e = check(browser.webview->add_WebMessageReceived(messages.get(), &token),
                      "add_WebMessageReceived failed with "))
    return e;
  auto permissions = PermissionRequested::make(
      [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        answerPermissionRequest(
            args, [this](std::string_view address) { return events.mayReadClipboard(address); });
      });
  if (Error e = check(browser.webview->add_PermissionRequested(permissions.get(), &token),
                      "add_PermissionRequested failed with "))
    return e;
  auto failures = ProcessFailed::make(
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { onProcessFailed(args); });
  if (Error e = check(browser.webview->add_ProcessFailed(failures.get(), &token),
                      "add_ProcessFailed failed with "))
    return e;
  auto navigations = NavigationCompleted::make(
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        onNavigationCompleted(args);
      });
  if (Error e = check(browser.webview->add_NavigationCompleted(navigations.get(), &token),
                      "add_NavigationCompleted failed with "))
    return e;
  if (Error e = watchDocuments()) return e;
  auto newWindows = NewWindowRequested::make(
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        answerNewWindowRequest(args, homeDomain, [this](std::string_view address) {
          // As an internal link with a target of _blank: in this window.
          ignore(check(browser.webview->Navigate(widenBestEffort(address).c_str()), "Navigate: "));
        });
      });
  if (Error e = check(browser.webview->add_NewWindowRequested(newWindows.get(), &token),
                      "add_NewWindowRequested failed with "))
    return e;
  if (Error e = watchBrowserProcess(browser)) return e;

  ready = true;
  if (focusPending) focusBrowser();
  return {};
}

// The browser's answers to bounds, focus and moves change nothing the
// program could act on: their results are dropped.

void WinPlatform::fitToWindow() {
  ignore(check(browser.controller->put_Bounds(window->clientArea()), "put_Bounds: "));
}

void WinPlatform::focusBrowser() {
  ignore(check(browser.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC),
               "MoveFocus: "));
}

void WinPlatform::onActivated() {
  if (!focusBrowserOnActivate) return;
  if (ready) {
    focusBrowser();
  } else {
    focusPending = true;
  }
}

// Whether a message came through the browser shown now, and not one that
// was replaced after its process ended.
bool WinPlatform::fromCurrentBrowser(ICoreWebView2* sender) const {
  if (!sender || sender == browser.webview.get()) return true;  // null: nothing to tell by
  if (!browser.webview) return false;
  // The same object may come as another of its interfaces: COM's identity
  // is its IUnknown.
  ComPtr<IUnknown> a, b;
  if (check(sender->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.put())), "") ||
      check(browser.webview->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.put())), ""))
    return false;
  return a.get() == b.get();
}

// A document begins at the engine's ContentLoading: raised once the top
// frame has committed to a new document, before any of its content or
// document scripts run (so before it can post a message), and not for a
// navigation within the same document (a fragment, history.pushState),
// which keeps its calls. NavigationStarting comes too early (the old
// document still runs and may still call, and the navigation may end up
// a download or be cancelled), NavigationCompleted too late (the new
// document's first calls come before it). The end of a document with its
// process is the core's browserEnded.
Error WinPlatform::watchDocuments() {
  EventRegistrationToken token{};
  auto documents =
      ContentLoading::make([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        events.documentStarted(++documentShown);
      });
  return check(browser.webview->add_ContentLoading(documents.get(), &token),
               "add_ContentLoading failed with ");
}

void WinPlatform::onWebMessage(ICoreWebView2* sender,
                               ICoreWebView2WebMessageReceivedEventArgs* args) {
  // A message that is not a string has no text; a sender that cannot be
  // read has no address, which no page may call from.
  CoTaskText text, source;
  const bool isString =
      !check(args->TryGetWebMessageAsString(text.put()), "TryGetWebMessageAsString: ") &&
      text.get();
  const std::string address =
      check(args->get_Source(source.put()), "get_Source: ") ? std::string() : narrow(source.get());
  // From a browser that has been replaced: its document is gone.
  const DocumentNumber document = fromCurrentBrowser(sender) ? documentShown : kGoneDocument;
  events.message(isString ? narrow(text.get()) : std::string(), isString, address, document, {});
  // text and source are freed here, after the echo has been posted.
}

void WinPlatform::addDocumentScript(std::string_view script) {
  Expected<std::wstring> wide = widenChecked(script);
  if (!wide) {
    logLine("cannot add document script: " + wide.error().text());
    return;
  }
  registerScript(*wide);
  scripts.push_back(std::move(*wide));
}

void WinPlatform::registerScript(const std::wstring& script) {
  // While a browser is made again there is none: recover registers them all.
  if (!browser.webview) return;
  ++pendingScripts;
  // A registration that fails is not reported: the page simply lacks it.
  auto done = ScriptAdded::make([this, of = generation](HRESULT, LPCWSTR) {
    if (of == generation && pendingScripts > 0) --pendingScripts;
  });
  if (check(browser.webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get()),
            "AddScriptToExecuteOnDocumentCreated: "))
    --pendingScripts;  // no completion will come
}

bool WinPlatform::waitForScripts() {
  if (pendingScripts == 0) return true;
  return window->serveUntil([this] { return pendingScripts == 0; });
}

// The three ends the program mends: the browser process (a new browser in
// the same window), a page's renderer gone or hung (the page again). Any
// other process is the runtime's business, and its defaults stay.
void WinPlatform::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (check(args->get_ProcessFailedKind(&kind), "get_ProcessFailedKind: ")) return;
  const bool browserGone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  // A busy page is no end: it often answers again by itself.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) return onUnresponsive();
  if (!browserGone && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
  logLine("the browser's " + std::string(browserGone ? "process" : "page process") +
          " ended (kind " + std::to_string(static_cast<int>(kind)) + ")");
  if (!events.browserEnded()) return;
  if (!browserGone) {
    ignore(check(browser.webview->Reload(), "Reload: "));
    return;
  }
  // Not from inside the dead browser's own event: from the message loop,
  // through the window's wake-up, which runs the core's queued work.
  recoverPending = true;
  ignore(window->wake());
}

// A recovery serves the window while the new browser starts, and the
// browser can end again meanwhile: the newer recovery then runs inside
// this one (from the wake-up), and this one, overtaken, stops where it
// finds out, without touching the browser or navigating: one start page
// per browser.
void WinPlatform::recover() {
  recoverPending = false;
  const unsigned of = ++generation;
  pendingScripts = 0;
  ready = false;
  busyPage.newDocument();
  if (browser.controller) ignore(check(browser.controller->Close(), "Close: "));
  const std::shared_ptr<bool> ended = std::exchange(browserProcessGone, nullptr);
  browser = {};
  heldProfile.browserEnded();
  waitForEndedBrowser(ended, of);
  if (overtaken(of)) return;
  BrowserStart start;
  start.userDataFolder = userDataFolder;
  // A browser that an overtaken recovery made is not this window's: it
  // gets no handlers, and is closed below.
  start.attach = [this, of](const Browser& started) {
    return of == generation ? attach(started) : Error();
  };
  start.abandoned = [this, of] { return overtaken(of); };
  Expected<Browser, HostFailure> started = startBrowser(*window, start);
  for (;;) {
    if (overtaken(of)) {
      if (started && started->controller && started->controller.get() != browser.controller.get())
        ignore(check(started->controller->Close(), "Close: "));
      return;
    }
    if (started || !started.error().code) break;
    // The ended browser may still hold the profile: try again a little later.
    const auto delay = heldProfile.refused(*started.error().code);
    if (!delay) break;
    serveFor(*delay, of);
    if (overtaken(of)) return;
    started = startBrowser(*window, start);
  }
  // Nothing to come back to: the window closed meanwhile, or the browser
  // cannot start again; the failure table says how the program ends.
  if (!started) return events.failed(started.error());
  heldProfile.succeeded();
  for (const std::wstring& script : scripts) registerScript(script);
  fitToWindow();
  if (Error e = applySettings(browser.webview.get(), developerFeatures))
    return events.failed({HostStep::settings, e, {}});
  if (!waitForScripts() || overtaken(of) || startAddress.empty()) return;
  logLine("loading " + loggedAddress(startAddress) + " again");
  ignore(check(browser.webview->Navigate(widenBestEffort(startAddress).c_str()), "Navigate: "));
}

// The ended browser's environment says when its process is really gone,
// where the runtime can (ICoreWebView2Environment5): until then the
// profile is held, and a new browser on it is refused.
Error WinPlatform::watchBrowserProcess(const Browser& started) {
  browserProcessGone.reset();
  ComPtr<ICoreWebView2Environment5> environment5;
  if (FAILED(started.environment->QueryInterface(IID_ICoreWebView2Environment5,
                                                 reinterpret_cast<void**>(environment5.put()))) ||
      !environment5)
    return {};  // an older runtime: the retries alone wait for the profile
  auto gone = std::make_shared<bool>(false);
  auto exited = BrowserProcessExited::make(
      [gone](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
        *gone = true;
      });
  EventRegistrationToken token{};
  if (Error e = check(environment5->add_BrowserProcessExited(exited.get(), &token),
                      "add_BrowserProcessExited failed with "))
    return e;
  browserProcessGone = std::move(gone);
  return {};
}

// Waits, serving the window, until the ended browser's process is gone
// (when its runtime reports it), for no longer than the retries would.
void WinPlatform::waitForEndedBrowser(const std::shared_ptr<bool>& gone, unsigned of) {
  if (!gone || *gone) return;
  const auto deadline = std::chrono::steady_clock::now() + HeldProfileRetry::kBudget;
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
  window->serveUntil(
      [&] { return *gone || overtaken(of) || std::chrono::steady_clock::now() >= deadline; });
  if (timer) KillTimer(nullptr, timer);
}

// Serves the window for delay, or until this recovery is overtaken.
void WinPlatform::serveFor(std::chrono::milliseconds delay, unsigned of) {
  const auto until = std::chrono::steady_clock::now() + delay;
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), nullptr);
  window->serveUntil([&] { return overtaken(of) || std::chrono::steady_clock::now() >= until; });
  if (timer) KillTimer(nullptr, timer);
}

// Each report of a busy page; the question, once the spell has lasted,
// from the message loop.
void WinPlatform::onUnresponsive() {
  const auto now = BusyPage::Clock::now();
  if (!busyPage.busy(now)) logLine("the page is not responding");
  if (!busyPage.unresponsive(now)) return;
  busyQuestionPending = true;
  ignore(window->wake());
}

void WinPlatform::askAboutBusyPage() {
  busyQuestionPending = false;
  if (busyQuestionShown || !browser.webview) return;
  busyQuestionShown = true;
  const unsigned of = generation;
  const BusyAnswer answer = mirovela::askAboutBusyPage(window->handle(), appName, [this, of] {
    return of == generation && busyPage.busy(BusyPage::Clock::now());
  });
  busyQuestionShown = false;
  if (answer != BusyAnswer::reload || of != generation || !browser.webview) return;
  logLine("the page is not responding: loading it again, as the user asked");
  busyPage.newDocument();
  ignore(check(browser.webview->Reload(), "Reload: "));
}

void WinPlatform::onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  if (check(args->get_IsSuccess(&success), "get_IsSuccess: ")) return;
  if (success) return follow(reconnect.loaded(false));
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  ignore(check(args->get_WebErrorStatus(&status), "get_WebErrorStatus: "));
  const bool network = isNetworkErrorStatus(static_cast<int>(status));
  // The runtime's own error page stays until the network is back.
  if (network) {
    logLine("the page could not be loaded (web error status " +
            std::to_string(static_cast<int>(status)) + "): waiting for the network");
    watchNetwork();
  }
  follow(reconnect.loaded(network));
}

void WinPlatform::watchNetwork() {
  if (network) return;
  // A manager that cannot be reached only means that the program never
  // hears that the network is back; the retries still come while the
  // network is taken to be up.
  auto watch = NetworkWatch::start([this](bool available) { onNetworkChanged(available); });
  if (!watch) return logLine("cannot watch the network: " + watch.error().text());
  network = std::move(*watch);
  // Reports come only at changes: the state as it is now is the first one.
  ignore(reconnect.networkReported(network->available()));
}

void WinPlatform::follow(const ReconnectStep& step) {
  switch (step.kind) {
    case ReconnectStep::Kind::none:
    case ReconnectStep::Kind::waitForNetwork:
      window->stopTimer(kRetryTimer);
      return;
    case ReconnectStep::Kind::reloadNow:
      window->stopTimer(kRetryTimer);
      return reloadFor("the network came back during the load: loading the page again");
    case ReconnectStep::Kind::retryAfter:
      logLine("the application could not be reached: trying again in " +
              (step.delay.count() % 1000 ? std::to_string(step.delay.count()) + " ms"
                                         : std::to_string(step.delay.count() / 1000) + " s"));
      if (!window->startTimer(kRetryTimer, step.delay))
        logLine("cannot start the timer of the next try");
      return;
  }
}

void WinPlatform::reloadFor(std::string_view why) {
  // While the browser is made again there is none: the new browser loads
  // the start page itself, which is the load that was asked for.
  if (!ready || !browser.webview) return;
  logLine(std::string(why));
  ignore(check(browser.webview->Reload(), "Reload: "));
}

void WinPlatform::onNetworkChanged(bool available) {
  // Inside the manager's call: never reload from here.
  networkReport = available;
  if (!window->startTimer(kNetworkReportTimer, std::chrono::milliseconds(0)))
    onNetworkReport();  // no timer to be had: the report still counts
}

void WinPlatform::onNetworkReport() {
  if (!networkReport) return;
  const bool available = *networkReport;
  networkReport.reset();
  // Counted even while the browser is made again, when there is nothing
  // to reload: the new browser's first load then knows the network is up.
  if (reconnect.networkReported(available))
    reloadFor("the network is back: loading the page again");
}

void WinPlatform::onRetryDue() {
  if (reconnect.retryDue()) reloadFor("trying the application again");
}

void WinPlatform::onTimer(UINT_PTR id) {
  if (id == kNetworkReportTimer) onNetworkReport();
  if (id == kRetryTimer) onRetryDue();
}

void WinPlatform::evaluate(std::string_view script) {
  const Expected<std::wstring> wide = widenChecked(script);
  if (!wide) return events.failed({HostStep::script, wide.error(), {}});
  if (!browser.webview) return;  // the document is gone with its browser
  // The script's value and its errors are the page's own.
  ignore(check(browser.webview->ExecuteScript(wide->c_str(), nullptr), "ExecuteScript: "));
}

void WinPlatform::navigate(std::string_view address) {
  const Expected<std::wstring> wide = widenChecked(address);
  if (!wide) return;
  startAddress = std::string(address);
  // Only once every document script registered so far reaches the
  // document; if the window closes meanwhile, there is nothing to load.
  if (!waitForScripts() || !browser.webview) return;
  // A navigation that fails is not reported.
  ignore(check(browser.webview->Navigate(wide->c_str()), "Navigate: "));
}

void WinPlatform::postWebMessage(std::string_view text) {
  // The text was read from the browser's UTF-16 up to its first NUL, so it
  // converts whole. An echo the browser refuses is lost, like one the page
  // does not read.
  if (!browser.webview) return;
  ignore(check(browser.webview->PostWebMessageAsString(widenBestEffort(text).c_str()),
               "PostWebMessageAsString: "));
}

// Dispatched work runs from the window procedure, in this loop and in any
// modal loop inside it. Ends at the quit message or once the window is
// gone: whatever is still posted or queued then is dropped.
void WinPlatform::run() { window->serve(); }

}  // namespace

Expected<PlatformWindow*, HostFailure> createPlatformWindow(const HostOptions& options,
                                                            PlatformEvents& events) {
  WinPlatform& platform = *UntilProcessEnd<WinPlatform>::make(events).get();
  platform.focusBrowserOnActivate = options.focusBrowserOnActivate;
  platform.userDataFolder = options.userDataFolder;
  platform.developerFeatures = options.developerFeatures;
  platform.homeDomain = options.homeDomain;

  // The environment first: the browser's own start then overlaps the
  // window's creation. A failure at once (no runtime) is reported after
  // the window shows, as the notice comes in front of it.
  BrowserStart start;
  start.userDataFolder = options.userDataFolder;
  start.attach = [&platform](const Browser& started) { return platform.attach(started); };
  std::optional<Expected<PendingBrowser, HostFailure>> pending;
  if (startOrder() == StartOrder::environmentFirst) pending.emplace(requestEnvironment(start));

  WindowEvents windowEvents;
  windowEvents.moved = [&platform] {
    if (platform.ready)
      ignore(check(platform.browser.controller->NotifyParentWindowPositionChanged(),
                   "NotifyParentWindowPositionChanged: "));
  };
  windowEvents.resized = [&platform] {
    if (platform.ready) platform.fitToWindow();
  };
  windowEvents.activated = [&platform] { platform.onActivated(); };
  windowEvents.timer = [&platform](UINT_PTR id) { platform.onTimer(id); };
  windowEvents.woken = [&platform] {
    // A browser to make again comes first: the work queued before its end
    // was dropped, and work queued since is for the new one.
    if (platform.recoverPending) platform.recover();
    platform.events.woken();
    if (platform.busyQuestionPending) platform.askAboutBusyPage();
  };
  Expected<std::unique_ptr<HostWindow>> window =
      HostWindow::create(options, std::move(windowEvents));
  if (!window) return HostFailure{HostStep::window, window.error(), {}};
  platform.window = std::move(*window);

  if (!pending) pending.emplace(requestEnvironment(start));
  if (!*pending) return pending->error();
  const Expected<Browser, HostFailure> started =
      finishBrowser(*platform.window, std::move(**pending));
  if (!started) return started.error();
  logStart(options.userDataFolder, platform.browser.environment.get());

  platform.addDocumentScript(transportScript());
  platform.fitToWindow();
  if (Error e = applySettings(platform.browser.webview.get(), options.developerFeatures))
    return HostFailure{HostStep::settings, e, {}};

  return static_cast<PlatformWindow*>(&platform);
}

}  // namespace mirovela
