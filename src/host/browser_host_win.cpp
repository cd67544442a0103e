// BrowserHost on Windows: a Win32 top-level window with WebView2 embedded
// in it, the UI thread's message loop, and the WebView2 half of the bridge.
//
// Windows only. Everything here runs on the UI thread except dispatch.
#include "host/browser_host.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "base/address.h"
#include "base/log.h"
#include "base/path.h"
#include "base/system_win.h"
#include "base/wide_win.h"
#include "bridge/bridge.h"
#include "host/com_ptr_win.h"
#include "host/loader_win.h"
#include "host/webview2_win.h"
#include "host/window_layout.h"

namespace mirovela {
namespace {

constexpr wchar_t kWindowClass[] = L"webview";

bool failed(HRESULT hr) { return hr < 0; }

std::string hresultText(HRESULT hr) { return hex32(static_cast<std::uint32_t>(hr)); }

// The failure to report for a call that returned hr and was to hand over
// p: its own failure, or E_POINTER when it claimed success with nothing.
HRESULT failureOf(HRESULT hr, const void* p) { return failed(hr) ? hr : (p ? S_OK : E_POINTER); }

// Runs fn, turning any exception into a log line: nothing may unwind into
// the system or the browser.
template <class Fn>
void guarded(const char* where, Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    logLine(std::string(where) + ": " + e.what());
  } catch (...) {
    logLine(std::string(where) + ": unknown exception");
  }
}

// A COM handler object for one WebView2 callback interface, forwarding
// Invoke to a C++ callable.
template <class Interface, const IID& Iid, class... Args>
class Handler final : public Interface {
 public:
  using Fn = std::function<void(Args...)>;
  static ComPtr<Interface> make(Fn fn) {
    ComPtr<Interface> p;
    *p.put() = new Handler(std::move(fn));
    return p;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    guarded("browser callback", [&] { fn_(args...); });
    return S_OK;
  }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

using EnvironmentCompleted =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
            ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
            ICoreWebView2Controller*>;
using WebMessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler,
            IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
            ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionRequested =
    Handler<ICoreWebView2PermissionRequestedEventHandler,
            IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2PermissionRequestedEventArgs*>;

// The executable's file name, for the default profile folder.
std::string executableFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
}


}  // namespace

void prepareUiThread() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (failed(hr)) logLine("Warning: CoInitializeEx call failed: E=" + hresultText(hr));
}

struct BrowserHost::Impl {
  DWORD uiThread = 0;
  HWND window = nullptr;
  bool focusBrowserOnActivate = false;
  std::string homeDomain;

  bool ready = false;
  bool focusPending = false;
  // Set when the window is destroyed. The quit message that the destroy
  // posts is only handed out once no other posted message waits, and a
  // busy page or other threads can keep posting for as long as they like;
  // the loops end on this flag instead of waiting for the quit.
  bool windowGone = false;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::unique_ptr<Bridge> bridge;

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  void fitToWindow();
  void focusBrowser();
  void onEnvironmentCreated(HRESULT hr, ICoreWebView2Environment* env);
  void onControllerCreated(HRESULT hr, ICoreWebView2Controller* created);
  void onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  void onPermissionRequested(ICoreWebView2PermissionRequestedEventArgs* args);
  void applySettings(bool developerFeatures);

  void addDocumentScript(std::string_view script);
  void evaluate(std::string_view script);
  void postWebMessage(std::string_view text);
};

LRESULT CALLBACK BrowserHost::Impl::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);  // still inside CreateWindowExW
  LRESULT result = 0;
  bool handled = false;
  guarded("window procedure", [&] {
    result = self->handle(msg, wp, lp);
    handled = true;
  });
  return handled ? result : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT BrowserHost::Impl::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_MOVE:
    case WM_MOVING:
      if (ready) controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SIZE:
      if (ready) fitToWindow();
      return 0;
    case WM_ACTIVATE:
      // Never default handling: that would put the focus on the frame.
      if (wp != 0 && focusBrowserOnActivate) {
        if (ready) {
          focusBrowser();
        } else {
          focusPending = true;
        }
      }
      return 0;
    case WM_GETMINMAXINFO:
      return 0;
    case WM_NCLBUTTONDOWN:
      SetFocus(window);
      return DefWindowProcW(window, msg, wp, lp);
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      windowGone = true;
      return 0;
    default:
      return DefWindowProcW(window, msg, wp, lp);
  }
}

void BrowserHost::Impl::fitToWindow() {
  RECT bounds{};
  GetClientRect(window, &bounds);
  controller->put_Bounds(bounds);
}

void BrowserHost::Impl::focusBrowser() { controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }

void BrowserHost::Impl::onEnvironmentCreated(HRESULT hr, ICoreWebView2Environment* env) {
  if (const HRESULT f = failureOf(hr, env); failed(f)) fatal("Creating environment failed with " + hresultText(f));
  environment = ComPtr<ICoreWebView2Environment>::retain(env);
  auto handler = ControllerCompleted::make(
      [this](HRESULT result, ICoreWebView2Controller* created) {
        onControllerCreated(result, created);
      });
  // A request refused at once never calls back; it ends like a failed
  // completion rather than leaving the window empty forever.
  const HRESULT request = environment->CreateCoreWebView2Controller(window, handler.get());
  if (failed(request)) fatal("Creating controller failed with " + hresultText(request));
}

void BrowserHost::Impl::onControllerCreated(HRESULT hr, ICoreWebView2Controller* created) {
  if (const HRESULT f = failureOf(hr, created); failed(f)) fatal("Creating controller failed with " + hresultText(f));
  controller = ComPtr<ICoreWebView2Controller>::retain(created);
  HRESULT got = controller->get_CoreWebView2(webview.put());
  got = failureOf(got, webview.get());
  if (failed(got)) fatal("Creating controller failed with " + hresultText(got));

  EventRegistrationToken token{};
  auto messages = WebMessageReceived::make(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        onWebMessage(args);
      });
  webview->add_WebMessageReceived(messages.get(), &token);
  auto permissions = PermissionRequested::make(
      [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        onPermissionRequested(args);
      });
  webview->add_PermissionRequested(permissions.get(), &token);

  ready = true;
  if (focusPending) focusBrowser();
}

void BrowserHost::Impl::onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // A message that is not a string has no text; a sender that cannot be
  // read has no address, which no page may call from.
  CoTaskText text, source;
  const bool isString = !failed(args->TryGetWebMessageAsString(text.put())) && text.get();
  const std::string sender = failed(args->get_Source(source.put())) ? std::string() : narrow(source.get());
  bridge->onWebMessage(isString ? narrow(text.get()) : std::string(), isString, sender);
  // text and source are freed here, after the echo has been posted.
}

void BrowserHost::Impl::onPermissionRequested(ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  CoTaskText uri;
  COREWEBVIEW2_PERMISSION_STATE answer = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  if (!failed(args->get_PermissionKind(&kind)) && !failed(args->get_Uri(uri.put())) &&
      kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ && isInternalAddress(narrow(uri.get()), homeDomain)) {
    answer = COREWEBVIEW2_PERMISSION_STATE_ALLOW;
  }
  args->put_State(answer);
}

void BrowserHost::Impl::applySettings(bool developerFeatures) {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT hr = webview->get_Settings(settings.put());
  hr = failureOf(hr, settings.get());
  if (failed(hr)) fatal("Error getting browser settings: E=" + hresultText(hr));
  hr = settings->put_AreDefaultContextMenusEnabled(developerFeatures ? TRUE : FALSE);
  if (failed(hr)) fatal("Error setting AreDefaultContextMenusEnabled: E=" + hresultText(hr));
  hr = settings->put_AreDevToolsEnabled(developerFeatures ? TRUE : FALSE);
  if (failed(hr)) fatal("Error setting AreDevToolsEnabled: E=" + hresultText(hr));
}

void BrowserHost::Impl::addDocumentScript(std::string_view script) {
  Error error;
  const std::wstring wide = widen(script, &error);
  if (error) {
    logLine("cannot add document script: " + error.text());
    return;
  }
  webview->AddScriptToExecuteOnDocumentCreated(wide.c_str(), nullptr);
}

void BrowserHost::Impl::evaluate(std::string_view script) {
  Error error;
  const std::wstring wide = widen(script, &error);
  if (error) fatal(error.text());
  webview->ExecuteScript(wide.c_str(), nullptr);
}

void BrowserHost::Impl::postWebMessage(std::string_view text) {
  // The text was read from the browser's UTF-16 up to its first NUL.
  webview->PostWebMessageAsString(widen(text).c_str());
}

std::unique_ptr<BrowserHost> BrowserHost::create(const HostOptions& options) {
  auto impl = std::make_unique<Impl>();
  Impl& host = *impl;
  host.uiThread = GetCurrentThreadId();
  host.focusBrowserOnActivate = options.focusBrowserOnActivate;
  host.homeDomain = options.homeDomain;
  const std::string domain = options.homeDomain;
  host.bridge = std::make_unique<Bridge>(
      Bridge::Platform{
          [&host](std::string_view s) { host.addDocumentScript(s); },
          [&host](std::string_view s) { host.evaluate(s); },
          [&host](std::string_view s) { host.postWebMessage(s); },
          [thread = host.uiThread] { PostThreadMessageW(thread, WM_APP, 0, 0); },
          [](std::string_view line) { logLine(line); },
      },
      [domain](std::string_view sender) { return isInternalAddress(sender, domain); });

  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);

  HICON icon = nullptr;
  if (options.iconResourceId) {
    icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(options.iconResourceId), IMAGE_ICON, 0,
                                         0, LR_DEFAULTSIZE | LR_SHARED));
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Impl::windowProc;
  wc.hInstance = module;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);

  const WindowPlacement place =
      placeWindow(options, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  host.window = CreateWindowExW(0, kWindowClass, widen(options.title).c_str(), WS_OVERLAPPEDWINDOW,
                                place.x, place.y, place.width, place.height, nullptr, nullptr, module,
                                nullptr);
  if (!host.window) {
    logLine("Error creating the window: " + systemErrorText(GetLastError()));
    return nullptr;
  }
  SetWindowLongPtrW(host.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&host));
  ShowWindow(host.window, SW_SHOW);
  UpdateWindow(host.window);
  SetFocus(host.window);

  const LoaderEntry loader = findLoaderEntry();
  if (!loader.create) {
    logLine("Error calling Webview2Loader: " + loader.error.text());
    return nullptr;
  }

  std::string folder = options.userDataFolder;
  if (folder.empty()) folder = joinPath({readEnvironmentVariable("AppData").value_or(""), executableFileName()});
  auto environmentDone = EnvironmentCompleted::make(
      [&host](HRESULT hr, ICoreWebView2Environment* env) { host.onEnvironmentCreated(hr, env); });
  const HRESULT hr = loader.create(nullptr, widen(folder).c_str(), nullptr, environmentDone.get());
  if (hr != S_OK) {
    logLine("Result: " + hresultText(hr));
    return nullptr;
  }

  // Wait for the browser, serving the window meanwhile. If the window is
  // closed first there is nothing to show and nothing to tear down: the
  // program ends as after any other close.
  MSG msg;
  while (!host.ready) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) ExitProcess(0);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (host.windowGone && !host.ready) ExitProcess(0);
  }

  host.addDocumentScript(transportScript());
  host.fitToWindow();
  host.applySettings(options.developerFeatures);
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
  impl_->webview->Navigate(wide.c_str());
}

void BrowserHost::evaluate(std::string_view script) { impl_->evaluate(script); }

void BrowserHost::dispatch(std::function<void()> work) { impl_->bridge->dispatch(std::move(work)); }

void BrowserHost::run() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) return;  // WM_QUIT: queued work is dropped
    if (msg.message == WM_APP) {
      for (auto& work : impl_->bridge->takeWork()) guarded("dispatched work", work);
    }
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (!root || !IsDialogMessageW(root, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The window is gone: whatever is still posted or queued is dropped,
    // as it would be at the quit message.
    if (impl_->windowGone) return;
  }
}

void BrowserHost::close() { PostMessageW(impl_->window, WM_CLOSE, 0, 0); }

}  // namespace mirovela
