#include "win/browser_start_win.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/wide_win.h"
#include "host/held_profile.h"
#include "win/com_handler_win.h"
#include "win/hresult_win.h"
#include "win/loader_win.h"

namespace mirovela {

constexpr char kControllerFailed[] = "Creating controller failed with ";

// What the completions tell the wait. The handlers share it, since the
// browser may hold on to them after the wait has ended.
struct PendingBrowser::State {
  HWND window = nullptr;  // null until finishBrowser has a window to put the browser in
  std::function<Error(const Browser&)> attach;
  std::function<bool()> abandoned;
  Browser browser;
  std::optional<HostFailure> failure;
  bool controllerAsked = false;
  bool ready = false;
  bool over = false;  // the wait has ended: a late completion changes nothing

  bool pending() const { return !over && !ready && !failure; }
  void fail(HostStep step, Error error, std::optional<std::uint32_t> code = std::nullopt) {
    failure = HostFailure{step, std::move(error), {}, code};
  }
};

namespace {

using State = PendingBrowser::State;

void onControllerCreated(State& s, HRESULT hr, ICoreWebView2Controller* created) {
  if (!s.pending()) return;
  if (Error e = check(hr, created, kControllerFailed)) {
    // The profile folder is held by a browser of another runtime version
    // (or, after an end, by the browser that is still going away).
    const auto code = static_cast<std::uint32_t>(hr);
    if (code == HeldProfileRetry::kProfileHeld) return s.fail(HostStep::profileInUse, e, code);
    return s.fail(HostStep::engineReady, e, code);
  }
  s.browser.controller = ComPtr<ICoreWebView2Controller>::retain(created);
  const HRESULT got = s.browser.controller->get_CoreWebView2(s.browser.webview.put());
  if (Error e = check(got, s.browser.webview.get(), kControllerFailed))
    return s.fail(HostStep::engineReady, e);
  if (Error e = s.attach(s.browser)) return s.fail(HostStep::engineReady, e);
  s.ready = true;
}

// Once both the environment and the window exist.
void askForController(const std::shared_ptr<State>& s) {
  if (s->controllerAsked || !s->window || !s->browser.environment || !s->pending()) return;
  s->controllerAsked = true;
  auto handler = ControllerCompleted::make([s](HRESULT result, ICoreWebView2Controller* created) {
    onControllerCreated(*s, result, created);
  });
  // A request refused at once never calls back; it ends like a failed
  // completion rather than leaving the window empty forever.
  const HRESULT request =
      s->browser.environment->CreateCoreWebView2Controller(s->window, handler.get());
  if (Error e = check(request, kControllerFailed))
    s->fail(HostStep::engineReady, e, static_cast<std::uint32_t>(request));
}

void onEnvironmentCreated(const std::shared_ptr<State>& s, HRESULT hr,
                          ICoreWebView2Environment* env) {
  if (!s->pending()) return;
  if (Error e = check(hr, env, "Creating environment failed with "))
    return s->fail(HostStep::engineReady, e);
  s->browser.environment = ComPtr<ICoreWebView2Environment>::retain(env);
  askForController(s);
}

}  // namespace

Expected<PendingBrowser, HostFailure> requestEnvironment(const BrowserStart& start) {
  const Expected<wv2::CreateEnvironmentWithOptionsFn> loader = findLoaderEntry();
  if (!loader) {
    // A loader that the program carries but cannot use (its image refused
    // by a check, or by a policy that forbids mapping it) is no missing
    // runtime: installing one would not help.
    const HostStep step = carriesLoaderImage() ? HostStep::engineStart : HostStep::engineMissing;
    return HostFailure{
        step,
        Error::wrap("Error calling Webview2Loader: " + loader.error().text(), loader.error()),
        {}};
  }
  const Expected<std::wstring> folder = widenChecked(start.userDataFolder);
  if (!folder) return HostFailure{HostStep::engineStart, folder.error(), {}};

  auto state = std::make_shared<State>();
  state->attach = start.attach;
  state->abandoned = start.abandoned;
  auto environmentDone = EnvironmentCompleted::make(
      [state](HRESULT hr, ICoreWebView2Environment* env) { onEnvironmentCreated(state, hr, env); });
  const HRESULT hr = (*loader)(nullptr, folder->c_str(), nullptr, environmentDone.get());
  if (Error e = checkOk(hr, "Result: "))
    return HostFailure{HostStep::engineStart, e, {}, static_cast<std::uint32_t>(hr)};
  return PendingBrowser{state};
}

Expected<Browser, HostFailure> finishBrowser(HostWindow& window, PendingBrowser pending) {
  const std::shared_ptr<State> state = std::move(pending.state);
  state->window = window.handle();
  askForController(state);
  // If the window is closed first there is nothing to show and nothing to
  // tear down: the program ends as after any other close.
  const auto abandoned = [&] { return state->abandoned && state->abandoned(); };
  const bool served =
      window.serveUntil([&] { return state->ready || state->failure.has_value() || abandoned(); });
  state->over = true;
  if (state->failure) return *state->failure;
  if (!served || !state->ready) return HostFailure{HostStep::closedWhileWaiting, {}, {}};
  return state->browser;
}

Expected<Browser, HostFailure> startBrowser(HostWindow& window, const BrowserStart& start) {
  Expected<PendingBrowser, HostFailure> pending = requestEnvironment(start);
  if (!pending) return pending.error();
  return finishBrowser(window, std::move(*pending));
}

Error applySettings(ICoreWebView2* webview, bool developerFeatures) {
  ComPtr<ICoreWebView2Settings> settings;
  const HRESULT got = webview->get_Settings(settings.put());
  if (Error e = check(got, settings.get(), "Error getting browser settings: E=")) return e;
  const BOOL on = developerFeatures ? TRUE : FALSE;
  if (Error e = check(settings->put_AreDefaultContextMenusEnabled(on),
                      "Error setting AreDefaultContextMenusEnabled: E="))
    return e;
  return check(settings->put_AreDevToolsEnabled(on), "Error setting AreDevToolsEnabled: E=");
}

std::string runtimeVersion(ICoreWebView2Environment* environment) {
  CoTaskText version;
  if (!environment || FAILED(environment->get_BrowserVersionString(version.put())) ||
      !version.get())
    return "unknown";
  return narrow(version.get());
}

}  // namespace mirovela
