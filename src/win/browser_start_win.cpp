#include "win/browser_start_win.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/wide_win.h"
#include "win/com_handler_win.h"
#include "win/hresult_win.h"
#include "win/loader_win.h"

namespace mirovela {
namespace {

constexpr char kControllerFailed[] = "Creating controller failed with ";

// What the completions tell the wait. The handlers share it, since the
// browser may hold on to them after the wait has ended.
struct StartState {
  HWND window = nullptr;
  std::function<Error(const Browser&)> attach;
  Browser browser;
  std::optional<HostFailure> failure;
  bool ready = false;
  bool over = false;  // the wait has ended: a late completion changes nothing

  bool pending() const { return !over && !ready && !failure; }
  void fail(HostStep step, Error error) { failure = HostFailure{step, std::move(error), {}}; }
};

void onControllerCreated(StartState& s, HRESULT hr, ICoreWebView2Controller* created) {
  if (!s.pending()) return;
  if (Error e = check(hr, created, kControllerFailed)) return s.fail(HostStep::engineReady, e);
  s.browser.controller = ComPtr<ICoreWebView2Controller>::retain(created);
  const HRESULT got = s.browser.controller->get_CoreWebView2(s.browser.webview.put());
  if (Error e = check(got, s.browser.webview.get(), kControllerFailed))
    return s.fail(HostStep::engineReady, e);
  if (Error e = s.attach(s.browser)) return s.fail(HostStep::engineReady, e);
  s.ready = true;
}

void onEnvironmentCreated(const std::shared_ptr<StartState>& s, HRESULT hr,
                          ICoreWebView2Environment* env) {
  if (!s->pending()) return;
  if (Error e = check(hr, env, "Creating environment failed with "))
    return s->fail(HostStep::engineReady, e);
  s->browser.environment = ComPtr<ICoreWebView2Environment>::retain(env);
  auto handler = ControllerCompleted::make([s](HRESULT result, ICoreWebView2Controller* created) {
    onControllerCreated(*s, result, created);
  });
  // A request refused at once never calls back; it ends like a failed
  // completion rather than leaving the window empty forever.
  const HRESULT request = env->CreateCoreWebView2Controller(s->window, handler.get());
  if (Error e = check(request, kControllerFailed)) s->fail(HostStep::engineReady, e);
}

}  // namespace

Expected<Browser, HostFailure> startBrowser(HostWindow& window, const BrowserStart& start) {
  const Expected<wv2::CreateEnvironmentWithOptionsFn> loader = findLoaderEntry();
  if (!loader) {
    return HostFailure{
        HostStep::engineMissing,
        Error::wrap("Error calling Webview2Loader: " + loader.error().text(), loader.error()),
        {}};
  }
  const Expected<std::wstring> folder = widenChecked(start.userDataFolder);
  if (!folder) return HostFailure{HostStep::engineStart, folder.error(), {}};

  auto state = std::make_shared<StartState>();
  state->window = window.handle();
  state->attach = start.attach;
  auto environmentDone = EnvironmentCompleted::make(
      [state](HRESULT hr, ICoreWebView2Environment* env) { onEnvironmentCreated(state, hr, env); });
  const HRESULT hr = (*loader)(nullptr, folder->c_str(), nullptr, environmentDone.get());
  if (Error e = checkOk(hr, "Result: "))
    return HostFailure{HostStep::engineStart, e, {}, static_cast<std::uint32_t>(hr)};

  // If the window is closed first there is nothing to show and nothing to
  // tear down: the program ends as after any other close.
  const bool served = window.serveUntil([&] { return state->ready || state->failure.has_value(); });
  state->over = true;
  if (state->failure) return *state->failure;
  if (!served) return HostFailure{HostStep::closedWhileWaiting, {}, {}};
  return state->browser;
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

}  // namespace mirovela
