// A stand-in for Microsoft's WebView2 runtime, for the Windows tests.
//
// Built as WebView2Loader.dll, it exports the loader's entry point and
// implements the environment, controller, browser and settings objects
// of Microsoft's WebView2 header. It draws nothing and loads no
// page: it records every call in a trace file, delivers its completions
// and events from the calling thread's message loop like the real
// runtime, fails where the test asks it to, and plays a scenario of page
// events (permission requests, web messages, a close) once the program
// navigates. README.md lists the controls and the trace fields.
//
// The program may map this image from memory with its own loader instead
// of LoadLibrary, so nothing here depends on the image being a loaded
// module: no module handle of its own, no resources, no DllMain work.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/wide_win.h"
#include "com_object_win.h"
#include "network_win.h"
#include "win/webview2_win.h"
#include "scenario.h"
#include "scheduler_win.h"
#include "trace_win.h"

namespace mirovela::fake {
namespace {

// The whole body of a method that is traced and then refused. It leaves out parameters untouched.
// The trace line shows a test that the program has begun to call something this runtime does not
// play.
#define FAKE_NOT_IMPLEMENTED(name) \
  {                                \
    traceCall(name);               \
    return E_NOTIMPL;              \
  }

// A copy of a UTF-16 text for an out parameter, allocated the way the
// caller frees it (CoTaskMemFree). Embedded NULs are kept.
LPWSTR taskMemCopy(std::u16string_view text) {
  // One unit more than the text, for the terminator: 3 units take 4 * 2 = 8 bytes. A failed
  // allocation gives null, which the getters below turn into E_OUTOFMEMORY.
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!p) return nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = static_cast<wchar_t>(text[i]);
  p[text.size()] = 0;
  return p;
}

std::u16string toUtf16(std::string_view utf8) { return utf8ToUtf16BestEffort(utf8); }

// Records whether a handler was passed and not its address, which could differ from one run to the
// next.
Json handlerField(const void* handler) { return handler ? Json("set") : Json(nullptr); }

// A fault of the step, or of "<step>-new" for a browser made after an exit.
bool faultAtFor(const char* step, bool remade, HRESULT* hr) {
  return faultAt(step, hr) || (remade && faultAt((std::string(step) + "-new").c_str(), hr));
}

// ---- settings ----

class Settings final : public ComObject<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
 public:
  // Every setting the program can reach is on by default, as in the runtime.
  enum Index {
    kScript,
    kWebMessage,
    kScriptDialogs,
    kStatusBar,
    kDevTools,
    kContextMenus,
    kHostObjects,
    kZoomControl,
    kErrorPage,
    // Sizes values_. A new setting needs an enumerator before this one and one more TRUE in the
    // initializer of values_, because an element left out there starts as FALSE.
    kCount
  };
  // remade: the browser was made after a browser process exit, so the
  // faults named "<step>-new" apply to it too.
  explicit Settings(bool remade) : remade_(remade) {}
  bool webMessageEnabled() const { return values_[kWebMessage]; }

#define FAKE_SETTING(Name, index, fault)                   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override { \
    traceCall("Settings.get_" #Name);                      \
    if (!v) return E_POINTER;                              \
    *v = values_[index];                                   \
    return S_OK;                                           \
  }                                                        \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {  \
    Json line = callLine("Settings.put_" #Name);           \
    line["value"] = v ? 1 : 0;                             \
    HRESULT hr = S_OK;                                     \
    if (fault && faultAtFor(fault, remade_, &hr)) {        \
      line["hr"] = hexHresult(hr);                         \
      trace(line);                                         \
      return hr;                                           \
    }                                                      \
    trace(line);                                           \
    values_[index] = v ? TRUE : FALSE;                     \
    return S_OK;                                           \
  }

  FAKE_SETTING(IsScriptEnabled, kScript, nullptr)
  FAKE_SETTING(IsWebMessageEnabled, kWebMessage, nullptr)
  FAKE_SETTING(AreDefaultScriptDialogsEnabled, kScriptDialogs, nullptr)
  FAKE_SETTING(IsStatusBarEnabled, kStatusBar, nullptr)
  FAKE_SETTING(AreDevToolsEnabled, kDevTools, "put-devtools")
  FAKE_SETTING(AreDefaultContextMenusEnabled, kContextMenus, "put-contextmenus")
  FAKE_SETTING(AreHostObjectsAllowed, kHostObjects, nullptr)
  FAKE_SETTING(IsZoomControlEnabled, kZoomControl, nullptr)
  FAKE_SETTING(IsBuiltInErrorPageEnabled, kErrorPage, nullptr)
#undef FAKE_SETTING

 private:
  BOOL values_[kCount] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE};
  bool remade_;
};

// ---- event arguments ----

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs,
                                              IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // A string message (isString) or another JSON value.
  WebMessageArgs(std::string source, bool isString, std::u16string text, std::string json)
      : source_(std::move(source)),
        isString_(isString),
        text_(std::move(text)),
        json_(std::move(json)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    traceCall("WebMessageReceivedEventArgs.get_Source");
    if (!value) return E_POINTER;
    *value = taskMemCopy(toUtf16(source_));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  // A string message is encoded as a JSON string literal, so the text hi comes back with its
  // quotes as "hi". Another JSON value is handed out as the text it was given in.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    traceCall("WebMessageReceivedEventArgs.get_WebMessageAsJson");
    if (!value) return E_POINTER;
    *value = taskMemCopy(isString_ ? toUtf16(jsonStringLiteralFromUtf16(text_)) : toUtf16(json_));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    Json line = callLineIfTracing("WebMessageReceivedEventArgs.TryGetWebMessageAsString");
    if (!value) {
      trace(line);
      return E_POINTER;
    }
    // A message that is not a string has no string form: the caller gets null and E_INVALIDARG,
    // and has to use get_WebMessageAsJson instead.
    if (!isString_) {
      *value = nullptr;
      line["hr"] = hexHresult(E_INVALIDARG);
      trace(line);
      return E_INVALIDARG;
    }
    trace(line);
    *value = taskMemCopy(text_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::string source_;
  // Chooses between the next two fields: text_ holds the message when this is true, json_ when it
  // is false. The other one is left empty by the code that builds the arguments.
  bool isString_;
  std::u16string text_;
  std::string json_;
};

class PermissionArgs final : public ComObject<ICoreWebView2PermissionRequestedEventArgs,
                                              IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  // Copies the step, so the arguments stay valid if a handler keeps a reference to them after the
  // scenario has moved on.
  explicit PermissionArgs(const Step& step) : step_(step) {}
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    Json line = callLine("PermissionRequestedEventArgs.get_Uri");
    if (!uri) {
      trace(line);
      return E_POINTER;
    }
    // Lets a scenario play a request whose address cannot be read. The failure is traced with its
    // code, and the out parameter is nulled so that the caller has nothing to free.
    if (step_.failUri) {
      *uri = nullptr;
      line["hr"] = hexHresult(E_FAIL);
      trace(line);
      return E_FAIL;
    }
    trace(line);
    *uri = taskMemCopy(toUtf16(step_.uri));
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    Json line = callLine("PermissionRequestedEventArgs.get_PermissionKind");
    if (!kind) {
      trace(line);
      return E_POINTER;
    }
    // Fails separately from get_Uri, so a test can break either one alone. The caller's variable
    // is not written in this case.
    if (step_.failKind) {
      line["hr"] = hexHresult(E_FAIL);
      trace(line);
      return E_FAIL;
    }
    trace(line);
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(step_.permissionKind);
    return S_OK;
  }
  // The macro supplies this method's body, so the declaration of the next method starts right
  // behind it on the same line. The same layout recurs in the classes below; a semicolon is not
  // needed after the macro.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override
      FAKE_NOT_IMPLEMENTED("PermissionRequestedEventArgs.get_IsUserInitiated") HRESULT
      STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    traceCall("PermissionRequestedEventArgs.get_State");
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // Stores the answer as given. If several handlers answer one request, the last call wins, since
  // they share one arguments object and requestPermission reads the state after the last handler
  // has returned.
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    Json line = callLine("PermissionRequestedEventArgs.put_State");
    line["value"] = state;
    trace(line);
    state_ = state;
    return S_OK;
  }
  // With no deferral to be had, a handler must call put_State before it returns. An answer given
  // later would miss the trace line that requestPermission writes.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override
      FAKE_NOT_IMPLEMENTED("PermissionRequestedEventArgs.GetDeferral")

          private : Step step_;
  // Stays at this value when no handler answers, so the trace tells an unanswered request from one
  // that was allowed or denied.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs,
                                                 IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(std::int32_t kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    traceCall("ProcessFailedEventArgs.get_ProcessFailedKind");
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  std::int32_t kind_;
};

class NavigationCompletedArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgs,
                       IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  // Holds the values as they were when the event was raised. A later navigation raises the
  // browser's counter but not the id in here.
  NavigationCompletedArgs(bool success, std::int32_t status, UINT64 id)
      : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    traceCall("NavigationCompletedEventArgs.get_IsSuccess");
    if (!success) return E_POINTER;
    *success = success_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    traceCall("NavigationCompletedEventArgs.get_WebErrorStatus");
    if (!status) return E_POINTER;
    *status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    traceCall("NavigationCompletedEventArgs.get_NavigationId");
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  bool success_;
  std::int32_t status_;
  UINT64 id_;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs,
                                                  IID_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    traceCall("ContentLoadingEventArgs.get_IsErrorPage");
    if (!error) return E_POINTER;
    *error = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    traceCall("ContentLoadingEventArgs.get_NavigationId");
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
};

// What a call on a browser whose process has exited returns.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

class Deferral final : public ComObject<ICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    traceCall("Deferral.Complete");
    if (!done_) return E_UNEXPECTED;  // completed twice
    auto done = std::move(done_);
    done_ = nullptr;
    done();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// A page's request for a new window, and what the handlers set on it.
class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs,
                                             IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool userInitiated)
      : uri_(std::move(uri)), userInitiated_(userInitiated) {}
  bool handled() const { return handled_; }
  const Ref<ICoreWebView2>& newWindow() const { return newWindow_; }
  bool deferred() const { return deferred_; }
  // Runs done at the turn after the deferral completes (or the next turn,
  // when a handler completed it before returning).
  void whenCompleted(std::function<void()> done) {
    if (completed_)
      runLater(0, std::move(done));
    else
      done_ = std::move(done);
  }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    traceCall("NewWindowRequestedEventArgs.get_Uri");
    if (!uri) return E_POINTER;
    *uri = taskMemCopy(toUtf16(uri_));
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    Json line = callLine("NewWindowRequestedEventArgs.put_NewWindow");
    line["value"] = window ? 1 : 0;
    trace(line);
    newWindow_ = Ref<ICoreWebView2>(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    traceCall("NewWindowRequestedEventArgs.get_NewWindow");
    if (!window) return E_POINTER;
    *window = newWindow_.share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    Json line = callLine("NewWindowRequestedEventArgs.put_Handled");
    line["value"] = handled ? 1 : 0;
    trace(line);
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    traceCall("NewWindowRequestedEventArgs.get_Handled");
    if (!handled) return E_POINTER;
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    traceCall("NewWindowRequestedEventArgs.get_IsUserInitiated");
    if (!value) return E_POINTER;
    *value = userInitiated_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    traceCall("NewWindowRequestedEventArgs.GetDeferral");
    if (!deferral) return E_POINTER;
    deferred_ = true;
    *deferral = new Deferral([self = Ref<NewWindowArgs>(this)] {
      self->completed_ = true;
      if (self->done_) runLater(0, std::exchange(self->done_, nullptr));
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override
      FAKE_NOT_IMPLEMENTED("NewWindowRequestedEventArgs.get_WindowFeatures")

          private : std::string uri_;
  bool userInitiated_;
  bool handled_ = false;
  bool deferred_ = false;
  bool completed_ = false;  // the deferral completed
  Ref<ICoreWebView2> newWindow_;
  std::function<void()> done_;
};

class BrowserExitedArgs final : public ComObject<ICoreWebView2BrowserProcessExitedEventArgs,
                                                 IID_ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    traceCall("BrowserProcessExitedEventArgs.get_BrowserProcessExitKind");
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    traceCall("BrowserProcessExitedEventArgs.get_BrowserProcessId");
    if (!id) return E_POINTER;
    *id = 4242;
    return S_OK;
  }
};

// What outlives one browser: the end of the last one, which the next one
// may still feel (a held profile, a second end, late completions), and
// the numbering of documents across browsers.
struct Recovery {
  bool ended = false;  // a browser process has exited
  ULONGLONG endedAt = 0;
  bool exitAgainPending = false;            // MIROVELA_FAKE_EXIT_AGAIN, once per end
  bool connectivityPending = false;         // MIROVELA_FAKE_REMAKE_CONNECTIVITY
  std::vector<std::function<void()>> late;  // completions held for the next controller
  UINT64 documents = 0;
};
Recovery& recovery() {
  static auto* r = new Recovery;  // lives until the process ends
  return *r;
}
bool profileHeld() {
  const Recovery& r = recovery();
  return config().profileHeldMs >= 0 && r.ended &&
         GetTickCount64() - r.endedAt < static_cast<ULONGLONG>(config().profileHeldMs);
}
class Environment;
// Raises BrowserProcessExited on environment once the ended process is
// really gone: at the end of the held time, or at the next turn.
void reportBrowserGone(Ref<Environment> environment);

// A window the runtime opens by itself for an unhandled new-window request.
HWND openPopup(const std::string& uri) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MirovelaFakePopup";
    RegisterClassExW(&wc);
    registered = true;
  }
  return CreateWindowExW(0, L"MirovelaFakePopup",
                         reinterpret_cast<const wchar_t*>(toUtf16(uri).c_str()),
                         WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 300, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// ---- the browser ----

class WebView;
// The browser that the scenario's steps act on: the last one made, since
// the program makes a new one after the browser process exited.
Ref<WebView>& latestView();
// The browser that the last process failure was raised on.
Ref<WebView>& failedView();
bool& scenarioRunning();
void startScenario(Ref<WebView> view);
// The ping-pong step's view of every ExecuteScript; see PingPong below.
void pingPongReply(const wchar_t* script);

class WebView final : public ComObject<ICoreWebView2, IID_ICoreWebView2> {
 public:
  WebView(HWND parent, Ref<Environment> environment)
      : parent_(parent),
        remade_(recovery().ended),
        settings_(Ref<Settings>::adopt(new Settings(remade_))),
        environment_(std::move(environment)) {}
  HWND parent() const { return parent_; }
  bool dead() const { return dead_; }
  UINT64 document() const { return document_; }

  // Calls every web message handler with args, from the message loop.
  void deliverMessage(const Ref<WebMessageArgs>& args, Json traceLine) {
    traceLine["document"] = document_;
    if (dead_) traceLine["ended"] = 1;
    trace(traceLine);
    invokeMessageHandlers(args);
  }
  void invokeMessageHandlers(const Ref<WebMessageArgs>& args) {
    const auto handlers = messageHandlers_;  // a handler may add another
    for (const auto& h : handlers) h.second->Invoke(this, args.get());
  }

  void requestPermission(const Step& step) {
    // One arguments object goes to all the handlers in turn and is kept here, so that the final
    // answer can be read from it afterwards.
    auto args = Ref<PermissionArgs>::adopt(new PermissionArgs(step));
    const auto handlers = permissionHandlers_;
    for (const auto& h : handlers) h.second->Invoke(this, args.get());
    // Traced after the handlers, since the state is known only then. With no handler registered
    // the line still appears, with the default state.
    Json line = callLine("PermissionRequested.answer");
    line["kind"] = step.permissionKind;
    line["uri"] = step.uri;
    line["state"] = args->state();
    trace(line);
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    Json line = callLine("WebView.get_Settings");
    if (!settings) {
      trace(line);
      return E_POINTER;
    }
    HRESULT hr = S_OK;
    if (faultAtFor("get-settings", remade_, &hr)) {
      *settings = nullptr;
      line["hr"] = hexHresult(hr);
      trace(line);
      return hr;
    }
    trace(line);
    *settings = settings_.share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override
      FAKE_NOT_IMPLEMENTED("WebView.get_Source") HRESULT STDMETHODCALLTYPE
      Navigate(LPCWSTR uri) override {
    Json line = callLine("WebView.Navigate");
    line["uri"] = textOrNull(uri);
    if (dead_) return refuse(line);
    trace(line);
    traceWindowSnapshot("Navigate");
    if (!uri) return E_INVALIDARG;
    source_ = uri;
    scheduleDocument();
    // One scenario at a time: a browser made again after a failure goes on
    // with the steps that are left.
    if (!scenarioRunning()) {
      scenarioRunning() = true;
      startScenario(Ref<WebView>(this));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override
      FAKE_NOT_IMPLEMENTED("WebView.NavigateToString")
#define FAKE_EVENT(Name, Handler)                                         \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler*, EventRegistrationToken*) \
      override FAKE_NOT_IMPLEMENTED("WebView.add_" #Name)                 \
          HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) \
              override FAKE_NOT_IMPLEMENTED("WebView.remove_" #Name)

          FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
              FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
                  FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
                      FAKE_EVENT(FrameNavigationStarting,
                                 ICoreWebView2NavigationStartingEventHandler)
                          FAKE_EVENT(FrameNavigationCompleted,
                                     ICoreWebView2NavigationCompletedEventHandler)
                              FAKE_EVENT(ScriptDialogOpening,
                                         ICoreWebView2ScriptDialogOpeningEventHandler)

                                  HRESULT STDMETHODCALLTYPE
      add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                              EventRegistrationToken* t) override {
    return addHandler("WebView.add_PermissionRequested", permissionHandlers_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return removeHandler("WebView.remove_PermissionRequested", permissionHandlers_, t);
  }

  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return addHandler("WebView.add_ProcessFailed", processFailedHandlers_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return removeHandler("WebView.remove_ProcessFailed", processFailedHandlers_, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return addHandler("WebView.add_NavigationCompleted", navigationHandlers_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return removeHandler("WebView.remove_NavigationCompleted", navigationHandlers_, t);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return addHandler("WebView.add_ContentLoading", contentLoadingHandlers_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override {
    return removeHandler("WebView.remove_ContentLoading", contentLoadingHandlers_, t);
  }

  // A process of the browser ended. When it is the browser process, this
  // browser is done for: its calls fail from now on, as in the runtime.
  void failProcess(std::int32_t kind, bool again = false) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && !dead_) {
      dead_ = true;
      Recovery& r = recovery();
      r.ended = true;
      r.endedAt = GetTickCount64();
      // An end played on purpose as the second one arms nothing more.
      if (!again) r.exitAgainPending = !config().exitAgain.empty();
      r.connectivityPending = config().remakeConnectivity >= 0;
      reportBrowserGone(environment_);
    }
    failedView() = Ref<WebView>(this);
    Json line = callLine("ProcessFailed.raise");
    line["kind"] = kind;
    line["document"] = document_;
    if (again) line["again"] = 1;
    trace(line);
    auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
    const auto handlers = processFailedHandlers_;
    for (const auto& h : handlers) h.second->Invoke(this, args.get());
  }

  // A page asks for a new window. What the handlers set is traced once
  // they have returned (or their deferral completed); when none handled
  // it nor gave a window of its own, the runtime opens one, as the real one does.
  void requestNewWindow(const Step& step, std::function<void()> then) {
    Json line = callLine("NewWindow.request");
    line["how"] = step.how;
    line["uri"] = step.uri;
    line["userInitiated"] = step.userInitiated ? 1 : 0;
    line["document"] = document_;
    trace(line);
    auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(step.uri, step.userInitiated));
    const UINT64 before = navigations_;
    auto finish = [self = Ref<WebView>(this), args, step, before, then = std::move(then)] {
      Json answer = callLine("NewWindow.answer");
      answer["how"] = step.how;
      answer["uri"] = step.uri;
      answer["handled"] = args->handled() ? 1 : 0;
      answer["newWindow"] = args->newWindow() ? 1 : 0;
      answer["deferred"] = args->deferred() ? 1 : 0;
      // A navigation the handler made in the requesting browser itself.
      answer["navigated"] =
          self->navigations_ != before ? Json(narrow(self->source_)) : Json(nullptr);
      trace(answer);
      if (args->newWindow()) {
        args->newWindow()->Navigate(reinterpret_cast<const wchar_t*>(toUtf16(step.uri).c_str()));
      } else if (!args->handled()) {
        HWND popup = openPopup(step.uri);
        Json opened = callLine("NewWindow.popup");
        opened["hwnd"] = hexHandle(popup);
        opened["uri"] = step.uri;
        trace(opened);
      }
      then();
    };
    const auto handlers = newWindowHandlers_;
    for (const auto& h : handlers) h.second->Invoke(this, args.get());
    if (args->deferred())
      args->whenCompleted(std::move(finish));
    else
      finish();
  }

  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return addHandler("WebView.add_NewWindowRequested", newWindowHandlers_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return removeHandler("WebView.remove_NewWindowRequested", newWindowHandlers_, t);
  }

  void completeNavigation(const Step& step) { completeNavigation(step, navigations_); }
  void completeNavigation(const Step& step, UINT64 id) {
    Json line = callLine("NavigationCompleted.raise");
    line["success"] = step.success ? 1 : 0;
    line["status"] = step.success ? 0 : step.webErrorStatus;
    line["id"] = id;
    trace(line);
    auto args = Ref<NavigationCompletedArgs>::adopt(
        new NavigationCompletedArgs(step.success, step.success ? 0 : step.webErrorStatus, id));
    const auto handlers = navigationHandlers_;
    for (const auto& h : handlers) h.second->Invoke(this, args.get());
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    Json line = callLine("WebView.AddScriptToExecuteOnDocumentCreated");
    line["script"] = textOrNull(javaScript);
    line["handler"] = handlerField(h);
    if (dead_) return refuse(line);
    const std::wstring id = L"script-" + std::to_wstring(++scriptCount_);
    if (javaScript) line["id"] = narrow(id);
    trace(line);
    if (!javaScript) return E_INVALIDARG;
    // The registration completes whether or not anyone waits for it; a
    // document gets the script only if it is created after that.
    const std::size_t index = scripts_.size();
    scripts_.push_back({narrow(id), false});
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(h);
    const int scriptDelay = config().scriptDelayMs;
    const unsigned delay = scriptDelay >= 0 ? static_cast<unsigned>(scriptDelay) : config().delayMs;
    runLater(delay, [self = Ref<WebView>(this), handler, id, index] {
      self->scripts_[index].done = true;
      if (!handler) return;
      Json done = callLine("AddScriptCompleted.Invoke");
      done["hr"] = hexHresult(S_OK);
      done["id"] = narrow(id);
      trace(done);
      handler->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override
      FAKE_NOT_IMPLEMENTED("WebView.RemoveScriptToExecuteOnDocumentCreated") HRESULT
      STDMETHODCALLTYPE
      ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    pingPongReply(javaScript);  // first, so that the timing leaves out the trace
    if (dead_) {
      Json line = callLine("WebView.ExecuteScript");
      line["script"] = textOrNull(javaScript);
      line["document"] = document_;
      return refuse(line);
    }
    if (tracing()) {
      Json line = callLine("WebView.ExecuteScript");
      line["script"] = textOrNull(javaScript);
      line["handler"] = handlerField(h);
      line["document"] = document_;
      trace(line);
    }
    if (!javaScript) return E_INVALIDARG;
    if (h) {
      // The script runs nowhere; its value is undefined, which the runtime
      // reports as the JSON text null.
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> handler(h);
      runLater(config().delayMs, [handler, self = Ref<WebView>(this), document = document_] {
        if (self->dead_ && config().lateCompletions) {
          // Held until the next browser exists, as the runtime's may be.
          recovery().late.push_back([handler, document] {
            const HRESULT hr = static_cast<HRESULT>(config().lateCompletionHr);
            Json done = callLine("ExecuteScriptCompleted.Invoke");
            done["hr"] = hexHresult(hr);
            done["document"] = document;
            done["late"] = 1;
            trace(done);
            handler->Invoke(hr, SUCCEEDED(hr) ? L"null" : nullptr);
          });
          return;
        }
        Json done = callLine("ExecuteScriptCompleted.Invoke");
        done["hr"] = hexHresult(S_OK);
        done["document"] = document;
        trace(done);
        handler->Invoke(S_OK, L"null");
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override
      FAKE_NOT_IMPLEMENTED("WebView.CapturePreview") HRESULT STDMETHODCALLTYPE Reload() override {
    Json line = callLine("WebView.Reload");
    if (dead_) return refuse(line);
    trace(line);
    scheduleDocument();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override
      FAKE_NOT_IMPLEMENTED("WebView.PostWebMessageAsJson") HRESULT STDMETHODCALLTYPE
      PostWebMessageAsString(LPCWSTR text) override {
    Json line = callLineIfTracing("WebView.PostWebMessageAsString");
    if (tracing()) {
      line["text"] = textOrNull(text);
      line["document"] = document_;
    }
    if (dead_) return refuse(line);
    if (!settings_->webMessageEnabled()) {
      line["hr"] = hexHresult(E_ACCESSDENIED);
      trace(line);
      return E_ACCESSDENIED;
    }
    trace(line);
    return text ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return addHandler("WebView.add_WebMessageReceived", messageHandlers_, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return removeHandler("WebView.remove_WebMessageReceived", messageHandlers_, t);
  }

  // The rest of the interface, which the program never calls.
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override
      FAKE_NOT_IMPLEMENTED("WebView.CallDevToolsProtocolMethod") HRESULT STDMETHODCALLTYPE
      get_BrowserProcessId(UINT32*) override
      FAKE_NOT_IMPLEMENTED("WebView.get_BrowserProcessId") HRESULT STDMETHODCALLTYPE
      get_CanGoBack(BOOL*) override
      FAKE_NOT_IMPLEMENTED("WebView.get_CanGoBack") HRESULT STDMETHODCALLTYPE
      get_CanGoForward(BOOL*) override
      FAKE_NOT_IMPLEMENTED("WebView.get_CanGoForward") HRESULT STDMETHODCALLTYPE GoBack() override
      FAKE_NOT_IMPLEMENTED("WebView.GoBack") HRESULT STDMETHODCALLTYPE GoForward() override
      FAKE_NOT_IMPLEMENTED("WebView.GoForward") HRESULT STDMETHODCALLTYPE
      GetDevToolsProtocolEventReceiver(LPCWSTR,
                                       ICoreWebView2DevToolsProtocolEventReceiver**) override
      FAKE_NOT_IMPLEMENTED("WebView.GetDevToolsProtocolEventReceiver") HRESULT STDMETHODCALLTYPE
      Stop() override FAKE_NOT_IMPLEMENTED("WebView.Stop")
          FAKE_EVENT(DocumentTitleChanged,
                     ICoreWebView2DocumentTitleChangedEventHandler) HRESULT STDMETHODCALLTYPE
      get_DocumentTitle(LPWSTR*) override
      FAKE_NOT_IMPLEMENTED("WebView.get_DocumentTitle") HRESULT STDMETHODCALLTYPE
      AddHostObjectToScript(LPCWSTR, VARIANT*) override
      FAKE_NOT_IMPLEMENTED("WebView.AddHostObjectToScript") HRESULT STDMETHODCALLTYPE
      RemoveHostObjectFromScript(LPCWSTR) override
      FAKE_NOT_IMPLEMENTED("WebView.RemoveHostObjectFromScript") HRESULT STDMETHODCALLTYPE
      OpenDevToolsWindow() override FAKE_NOT_IMPLEMENTED("WebView.OpenDevToolsWindow")
          FAKE_EVENT(ContainsFullScreenElementChanged,
                     ICoreWebView2ContainsFullScreenElementChangedEventHandler) HRESULT
      STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override
      FAKE_NOT_IMPLEMENTED("WebView.get_ContainsFullScreenElement")
          FAKE_EVENT(WebResourceRequested,
                     ICoreWebView2WebResourceRequestedEventHandler) HRESULT STDMETHODCALLTYPE
      AddWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
      FAKE_NOT_IMPLEMENTED("WebView.AddWebResourceRequestedFilter") HRESULT STDMETHODCALLTYPE
      RemoveWebResourceRequestedFilter(const LPCWSTR,
                                       const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
      FAKE_NOT_IMPLEMENTED("WebView.RemoveWebResourceRequestedFilter")
          FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
#undef FAKE_EVENT

              private : template <class H>
                        using Handlers = std::vector<std::pair<INT64, Ref<H>>>;

  // Shared by the events that are played. The tokens of one browser come from a single counter
  // across its lists: if a permission handler gets 1, a message handler added next gets 2. A null
  // handler is reported before a null token, and neither uses up a number.
  template <class H>
  HRESULT addHandler(const char* call, Handlers<H>& list, H* h, EventRegistrationToken* t) {
    Json line = callLine(call);
    line["handler"] = handlerField(h);
    trace(line);
    if (!h) return E_INVALIDARG;
    if (!t) return E_POINTER;
    t->value = ++lastToken_;
    list.emplace_back(t->value, Ref<H>(h));
    return S_OK;
  }

  // Succeeds for an unknown or already removed token as well and then changes nothing. The erased
  // pair releases the handler; the loop must stop there, since the erase invalidates its iterator.
  template <class H>
  HRESULT removeHandler(const char* call, Handlers<H>& list, EventRegistrationToken t) {
    Json line = callLine(call);
    line["token"] = t.value;
    trace(line);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == t.value) {
        list.erase(it);
        break;
      }
    }
    return S_OK;
  }

  HWND parent_;
  bool remade_;  // made after a browser process exit
  Ref<Settings> settings_;
  Ref<Environment> environment_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messageHandlers_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissionHandlers_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> processFailedHandlers_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigationHandlers_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> contentLoadingHandlers_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindowHandlers_;
  INT64 lastToken_ = 0;
  UINT64 document_ = 0;  // the number of the document shown, across browsers
  int scriptCount_ = 0;

  // The document scripts in the order registered, and whether each one's
  // registration has completed.
  struct DocumentScript {
    std::string id;
    // Set by the queued completion and read when a document is created, to sort the script into
    // one of the two traced lists.
    bool done;
  };
  std::vector<DocumentScript> scripts_;
  std::wstring source_;  // the address of the last navigation
  UINT64 navigations_ = 0;
  bool dead_ = false;  // the browser process exited

  // Finishes a call on a dead browser: adds the error, writes the line and returns the code to
  // pass on. The caller must not have traced the line before, or the call would appear twice.
  HRESULT refuse(Json& line) {
    line["hr"] = hexHresult(kInvalidState);
    trace(line);
    return kInvalidState;
  }

  // A navigation or reload makes a new document at a later turn, with the
  // scripts whose registration had completed by then. Traced only when the
  // test models script completions (MIROVELA_FAKE_SCRIPT_DELAY_MS).
  void scheduleDocument() {
    ++navigations_;
    document_ = ++recovery().documents;
    // The new document is committed at the next turn: ContentLoading, as
    // the real runtime raises it before any of the document's content runs.
    runLater(0, [self = Ref<WebView>(this), id = navigations_, document = document_] {
      if (self->dead_) return;
      Json line = callLine("ContentLoading.raise");
      line["id"] = id;
      line["document"] = document;
      trace(line);
      auto args = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs(id));
      const auto handlers = self->contentLoadingHandlers_;
      for (const auto& h : handlers) h.second->Invoke(self.get(), args.get());
    });
    if (config().navigationMs >= 0) {
      // The load completes by itself: it fails for a network reason while
      // the network stands in without Internet, or has had it too briefly.
      runLater(static_cast<unsigned>(config().navigationMs),
               [self = Ref<WebView>(this), id = navigations_] {
                 if (self->dead_) return;
                 const bool up = !config().network || internetUpForMs() >= config().unreachableMs;
                 Step step;
                 step.success = up;
                 step.webErrorStatus = config().unreachableStatus;
                 self->completeNavigation(step, id);
               });
    }
    if (config().scriptDelayMs < 0) return;
    runLater(0, [self = Ref<WebView>(this), uri = source_] {
      if (self->dead_) return;
      Json line = callLine("Document.created");
      line["uri"] = narrow(uri);
      line["document"] = self->document_;
      Json applied = Json::array(), missing = Json::array();
      for (const auto& script : self->scripts_)
        (script.done ? applied : missing).push_back(script.id);
      line["scripts"] = applied;
      line["missing"] = missing;
      trace(line);
    });
  }
};

Ref<WebView>& latestView() {
  static auto* view = new Ref<WebView>;  // lives until the process ends
  return *view;
}

Ref<WebView>& failedView() {
  static auto* view = new Ref<WebView>;  // lives until the process ends
  return *view;
}

bool& scenarioRunning() {
  static bool running = false;
  return running;
}

// ---- the scenario ----

struct ScenarioRun {
  // The browser the next step acts on. runStep sets it to the latest one before each step, so
  // steps left over after a browser failure reach the browser made in its place.
  Ref<WebView> view;
  std::vector<Step> steps;
};

void runStep(std::shared_ptr<ScenarioRun> run, std::size_t index);
void scheduleStep(std::shared_ptr<ScenarioRun> run, std::size_t index, unsigned delayMs);

// The unresponsive step: report k of a busy spell, the next one an
// interval later while the spell lasts, then the page answers again.
void reportBusy(std::shared_ptr<ScenarioRun> run, std::size_t index, unsigned k) {
  const Step& step = run->steps[index];
  if (latestView()) run->view = latestView();
  run->view->failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  const unsigned long long next = static_cast<unsigned long long>(k + 1) * step.waitMs;
  if (next < step.durationMs) {
    runLater(step.waitMs, [run, index, k] { reportBusy(run, index, k + 1); });
    return;
  }
  const unsigned rest = step.durationMs - k * step.waitMs;
  runLater(rest, [run, index, k] {
    Json line = callLine("Page.responsive");
    line["reports"] = k + 1;
    trace(line);
    scheduleStep(run, index + 1, 0);
  });
}
void startPingPong(const std::shared_ptr<ScenarioRun>& run, std::size_t index);

// Hands the run on to the queued call, which keeps the steps alive while the program's message
// loop turns. The lambda is mutable because it moves the run out again, so it can serve for one
// call.
void scheduleStep(std::shared_ptr<ScenarioRun> run, std::size_t index, unsigned delayMs) {
  runLater(delayMs, [run = std::move(run), index]() mutable { runStep(std::move(run), index); });
}

void runStep(std::shared_ptr<ScenarioRun> run, std::size_t index) {
  if (index >= run->steps.size()) {
    scenarioRunning() = false;
    traceCall("Script.end");
    return;
  }
  if (latestView()) run->view = latestView();
  const Step& step = run->steps[index];
  unsigned delay = 0;
  switch (step.kind) {
    case Step::Kind::ProcessFailed:
      run->view->failProcess(step.processFailedKind);
      break;
    case Step::Kind::NavigationCompleted:
      run->view->completeNavigation(step);
      break;
    case Step::Kind::Connectivity: {
      Json line = callLine("Script.connectivity");
      line["connectivity"] = hex32(step.connectivity);
      trace(line);
      changeConnectivity(step.connectivity);
      break;
    }
    case Step::Kind::Wait:
      delay = step.waitMs;
      break;
    case Step::Kind::Permission:
      run->view->requestPermission(step);
      break;
    case Step::Kind::Message: {
      Json line = callLine("WebMessage.deliver");
      line["source"] = step.uri;
      line["text"] = utf16ToUtf8KeepingNul(step.text);
      if (step.toFailedView) {
        if (!failedView()) {
          Json error = callLine("Script.error");
          error["line"] = step.line;
          error["error"] = "stale-message before any process failure";
          trace(error);
          break;
        }
        line["stale"] = 1;
        failedView()->deliverMessage(
            Ref<WebMessageArgs>::adopt(new WebMessageArgs(step.uri, true, step.text, {})), line);
        break;
      }
      run->view->deliverMessage(
          Ref<WebMessageArgs>::adopt(new WebMessageArgs(step.uri, true, step.text, {})), line);
      break;
    }
    case Step::Kind::MessageJson: {
      Json line = callLine("WebMessage.deliver");
      line["source"] = step.uri;
      line["json"] = step.json;
      run->view->deliverMessage(
          Ref<WebMessageArgs>::adopt(new WebMessageArgs(step.uri, false, {}, step.json)), line);
      break;
    }
    case Step::Kind::Burst:
      break;  // expanded into messages when the scenario was read
    case Step::Kind::NewWindow:
      // The next step waits for the request's answer (a deferral may hold it).
      run->view->requestNewWindow(step, [run, index] { scheduleStep(run, index + 1, 0); });
      return;
    case Step::Kind::Unresponsive:
      reportBusy(run, index, 0);
      return;  // the step goes on to the next one when the page answers
    case Step::Kind::PingPong:
      startPingPong(run, index);
      return;  // the step goes on to the next one when it is done
    case Step::Kind::Close: {
      Json line = callLine("Script.close");
      line["hwnd"] = hexHandle(run->view->parent());
      trace(line);
      PostMessageW(run->view->parent(), WM_CLOSE, 0, 0);
      break;
    }
  }
  // A step written "+action" follows at once, before anything the program
  // posted meanwhile (a reply's wake-up) is served.
  if (delay == 0 && index + 1 < run->steps.size() && run->steps[index + 1].sameTurn)
    return runThisTurn(
        [run = std::move(run), index]() mutable { runStep(std::move(run), index + 1); });
  scheduleStep(std::move(run), index + 1, delay);
}

// ---- the ping-pong step ----
//
// Times the program's bridge, in one of two ways.
//
// One by one (no inflight=): message i+1 is delivered only once the
// program has asked for the reply script of call i, so each trip (message
// in, record read, function looked up and called, reply queued through the
// program's own work queue and wake-up, reply script handed to
// ExecuteScript) is measured alone, with nothing else queued. The clock is
// QueryPerformanceCounter, read just before the handlers are called and on
// entry to ExecuteScript.
//
// In flight (inflight=K): the records go in batches of K. A batch's K
// deliveries are all posted at once, each to be served in a turn of its own
// as the real runtime serves the page's messages, and the batch ends when
// the K reply scripts have come; its time runs from just before the first
// post to the entry of the last ExecuteScript, and the figure is that time
// over K, a call's share.
//
// Each record carries one text argument of bytes= characters ('x'); a
// record is made before its clock starts. Per-call tracing is held back
// for the whole step; one "Script.pingpong" line reports the figures.

struct PingPong {
  std::shared_ptr<ScenarioRun> run;
  std::size_t index = 0;      // of the step, to go on from
  unsigned serial = 0;        // tells the watchdog and the posted deliveries which step they serve
  std::u16string recordTail;  // the record after its id: method and payload
  unsigned batch = 1;         // records per batch (1 when one by one)
  bool inFlight = false;
  unsigned made = 0;      // records made so far (the last one's id)
  unsigned sent = 0;      // messages delivered so far
  unsigned answered = 0;  // replies seen so far
  unsigned due = 0;       // replies still due in the current batch
  unsigned batchFirstId = 0;
  std::vector<bool> batchAnswered;  // per id of the current batch
  LONGLONG sentAt = 0;              // the trip's or the batch's start
  LONGLONG firstSentAt = 0;
  LONGLONG lastAnsweredAt = 0;
  std::vector<LONGLONG> trips;      // ticks, message in to reply script (or a batch's)
  std::vector<LONGLONG> inHandler;  // ticks, message in to handler return
  unsigned mismatched = 0;          // replies that named another call
  unsigned watchedProgress = 0;
};

// The step being timed, or null when there is none. Queued calls look it up here again instead of
// keeping a pointer, because the step may have ended before they run.
std::unique_ptr<PingPong>& currentPingPong() {
  static auto* p = new std::unique_ptr<PingPong>;  // lives until the process ends
  return *p;
}

LONGLONG ticksNow() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// The counter's frequency is fixed while the system runs, so it is read once. At 10,000,000 ticks
// a second, 25 ticks are 25 * 1e6 / 10,000,000 = 2.5 microseconds.
double ticksToMicroseconds(double ticks) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return ticks * 1e6 / frequency;
}

// Nearest-rank percentile of sorted microseconds.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t rank =
      static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

// Sorted microseconds of ticks, each divided by share.
std::vector<double> sortedUs(const std::vector<LONGLONG>& ticks, double share) {
  std::vector<double> us;
  us.reserve(ticks.size());
  for (LONGLONG t : ticks) us.push_back(ticksToMicroseconds(static_cast<double>(t)) / share);
  std::sort(us.begin(), us.end());
  return us;
}

// Keeps three decimals, so 2.34567 is reported as 2.346.
Json roundedUs(double us) { return std::round(us * 1000.0) / 1000.0; }

void finishPingPong(const char* error) {
  std::unique_ptr<PingPong> pp = std::move(currentPingPong());
  if (!pp) return;
  holdTrace(false);
  const Step& step = pp->run->steps[pp->index];
  Json line = callLine("Script.pingpong");
  line["line"] = step.line;
  line["method"] = step.method;
  line["count"] = step.count;
  line["bytes"] = step.payloadBytes;
  line["inFlight"] = step.inFlight;
  line["answered"] = pp->answered;
  line["mismatched"] = pp->mismatched;
  if (error) line["error"] = error;
  // A call's time: a trip, or a batch's share.
  const std::vector<double> calls = sortedUs(pp->trips, pp->batch);
  double total = 0;
  for (double t : calls) total += t * pp->batch;
  const std::size_t callCount = calls.size() * pp->batch;
  line["totalUs"] = roundedUs(total);
  line["wallUs"] =
      roundedUs(ticksToMicroseconds(static_cast<double>(pp->lastAnsweredAt - pp->firstSentAt)));
  line["meanUs"] = roundedUs(callCount ? total / static_cast<double>(callCount) : 0);
  line["minUs"] = roundedUs(percentile(calls, 0));
  line["p50Us"] = roundedUs(percentile(calls, 50));
  line["p90Us"] = roundedUs(percentile(calls, 90));
  line["p99Us"] = roundedUs(percentile(calls, 99));
  line["maxUs"] = roundedUs(percentile(calls, 100));
  line["handlerP50Us"] = roundedUs(percentile(sortedUs(pp->inHandler, 1), 50));
  if (pp->inFlight) {
    line["batches"] = pp->trips.size();
  } else {
    // From the handler's return to the reply script: the program's queue hop.
    std::vector<LONGLONG> after;
    for (std::size_t i = 0; i < pp->trips.size() && i < pp->inHandler.size(); ++i)
      after.push_back(pp->trips[i] - pp->inHandler[i]);
    line["afterHandlerP50Us"] = roundedUs(percentile(sortedUs(after, 1), 50));
  }
  trace(line);
  scheduleStep(std::move(pp->run), pp->index + 1, 0);
}

Ref<WebMessageArgs> pingRecord(const PingPong& pp, unsigned id) {
  std::u16string text = u"{\"id\":";
  for (char c : std::to_string(id)) text += static_cast<char16_t>(c);
  text += pp.recordTail;
  return Ref<WebMessageArgs>::adopt(
      new WebMessageArgs(pp.run->steps[pp.index].uri, true, std::move(text), {}));
}

// Calls the handlers with one record, and times them.
void deliverPing(PingPong* pp, const Ref<WebMessageArgs>& args) {
  ++pp->sent;
  const LONGLONG start = ticksNow();
  pp->run->view->invokeMessageHandlers(args);
  if (currentPingPong().get() == pp) pp->inHandler.push_back(ticksNow() - start);
}

void sendNextPing() {
  PingPong* pp = currentPingPong().get();
  if (!pp) return;
  pp->batchFirstId = pp->made + 1;
  const Ref<WebMessageArgs> args = pingRecord(*pp, ++pp->made);
  pp->due = 1;
  const LONGLONG start = ticksNow();
  pp->sentAt = start;
  if (pp->batchFirstId == 1) pp->firstSentAt = start;
  deliverPing(pp, args);
}

void sendNextBatch() {
  PingPong* pp = currentPingPong().get();
  if (!pp) return;
  std::vector<Ref<WebMessageArgs>> records;
  records.reserve(pp->batch);
  pp->batchFirstId = pp->made + 1;
  for (unsigned i = 0; i < pp->batch; ++i) records.push_back(pingRecord(*pp, ++pp->made));
  pp->due = pp->batch;
  pp->batchAnswered.assign(pp->batch, false);
  const unsigned serial = pp->serial;
  const LONGLONG start = ticksNow();
  pp->sentAt = start;
  if (pp->batchFirstId == 1) pp->firstSentAt = start;
  for (Ref<WebMessageArgs>& args : records) {
    runLater(0, [serial, args = std::move(args)] {
      PingPong* now = currentPingPong().get();
      if (now && now->serial == serial) deliverPing(now, args);
    });
  }
}

// Ends a step whose reply stopped coming (a record the program refused,
// or a program that never replies), instead of waiting for ever.
void watchPingPong(unsigned serial) {
  runLater(2000, [serial] {
    PingPong* pp = currentPingPong().get();
    if (!pp || pp->serial != serial) return;
    const unsigned progress = pp->sent + pp->answered;
    if (pp->due > 0 && progress == pp->watchedProgress) {
      finishPingPong("no reply script within 2 s");
      return;
    }
    pp->watchedProgress = progress;
    watchPingPong(serial);
  });
}

void startPingPong(const std::shared_ptr<ScenarioRun>& run, std::size_t index) {
  static unsigned serials = 0;
  const Step& step = run->steps[index];
  auto pp = std::make_unique<PingPong>();
  pp->run = run;
  pp->index = index;
  pp->serial = ++serials;
  pp->inFlight = step.inFlight > 0;
  pp->batch = pp->inFlight ? step.inFlight : 1;
  const std::string tail =
      ",\"method\":" + Json(step.method).dump(-1, ' ', false, Json::error_handler_t::replace) +
      ",\"params\":[\"" + std::string(step.payloadBytes, 'x') + "\"]}";
  pp->recordTail = toUtf16(tail);
  pp->trips.reserve(step.count / pp->batch);
  pp->inHandler.reserve(step.count);
  const unsigned serial = pp->serial;
  const bool inFlight = pp->inFlight;
  currentPingPong() = std::move(pp);
  holdTrace(true);
  watchPingPong(serial);
  if (inFlight) {
    sendNextBatch();
  } else {
    sendNextPing();
  }
}

// The id of a reply script "window._rpc.settle(<id>,...", or 0.
unsigned replyId(const wchar_t* script) {
  constexpr std::wstring_view kOpen = L"window._rpc.settle(";
  if (!script) return 0;
  std::wstring_view text(script);
  if (text.substr(0, kOpen.size()) != kOpen) return 0;
  text.remove_prefix(kOpen.size());
  unsigned long long id = 0;
  std::size_t i = 0;
  for (; i < text.size() && i < 10 && text[i] >= L'0' && text[i] <= L'9'; ++i)
    id = id * 10 + static_cast<unsigned>(text[i] - L'0');
  if (i == 0 || i == text.size() || text[i] != L',' || id > 0xffffffffu) return 0;
  return static_cast<unsigned>(id);
}

void pingPongReply(const wchar_t* script) {
  const LONGLONG now = ticksNow();
  PingPong* pp = currentPingPong().get();
  if (!pp || pp->due == 0) return;
  // Any ExecuteScript while replies are due is taken to be one of them;
  // one that names no call of the batch, or one already answered, is
  // counted as mismatched.
  const unsigned id = replyId(script);
  const unsigned slot = id - pp->batchFirstId;
  if (id >= pp->batchFirstId && slot < pp->batch && (!pp->inFlight || !pp->batchAnswered[slot])) {
    if (pp->inFlight) pp->batchAnswered[slot] = true;
  } else {
    ++pp->mismatched;
  }
  ++pp->answered;
  if (--pp->due > 0) return;
  pp->trips.push_back(now - pp->sentAt);
  pp->lastAnsweredAt = now;
  if (pp->answered < pp->run->steps[pp->index].count) {
    runLater(0, pp->inFlight ? sendNextBatch : sendNextPing);
  } else {
    runLater(0, [] { finishPingPong(nullptr); });
  }
}

// Reads a file as raw bytes, without changing line ends or stopping at NULs. ok tells whether the
// file could be opened, so an empty file gives an empty text with ok set. Sharing is wide enough
// to read a file that another process has open for writing.
std::string readWholeFile(const std::wstring& path, bool* ok) {
  std::string text;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  *ok = file != INVALID_HANDLE_VALUE;
  if (!*ok) return text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(file);
  return text;
}

// Reads the scenario and queues its first step. The caller has already set scenarioRunning, so
// each return that queues no step has to clear it.
void startScenario(Ref<WebView> view) {
  const std::wstring& path = config().scriptPath;
  // Without a scenario the browser only answers calls. The flag is cleared, so a later Navigate
  // comes through here again.
  if (path.empty()) {
    scenarioRunning() = false;
    return;
  }
  bool ok = false;
  const std::string text = readWholeFile(path, &ok);
  if (!ok) {
    Json line = callLine("Script.error");
    line["line"] = 0;
    line["error"] = "cannot read " + narrow(path);
    trace(line);
    scenarioRunning() = false;
    return;
  }
  Scenario scenario = parseScenario(text);
  // Errors do not stop the scenario: they are traced before the first step, and the steps that
  // could be read are played.
  for (const auto& e : scenario.errors) {
    Json line = callLine("Script.error");
    line["line"] = e.line;
    line["error"] = e.text;
    trace(line);
  }
  auto run = std::make_shared<ScenarioRun>();
  run->view = std::move(view);
  for (Step& step : scenario.steps) {
    if (step.kind != Step::Kind::Burst) {
      run->steps.push_back(std::move(step));
      continue;
    }
    // A burst of 3 becomes three message steps with ids 1, 2 and 3. They keep the burst's line and
    // source address, and runStep then plays them like messages written out singly.
    for (unsigned i = 1; i <= step.count; ++i) {
      Step message;
      message.kind = Step::Kind::Message;
      message.line = step.line;
      message.uri = step.uri;
      Json record;
      record["id"] = i;
      record["method"] = step.method;
      record["params"] = Json::array({"x"});
      message.text = toUtf16(record.dump(-1, ' ', false, Json::error_handler_t::replace));
      run->steps.push_back(std::move(message));
    }
  }
  // The first step waits for a later turn, so the Navigate that started the scenario returns to
  // the program before any event reaches it.
  scheduleStep(std::move(run), 0, 0);
}

// ---- the controller ----

class Controller final : public ComObject<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  Controller(HWND parent, Ref<Environment> environment)
      : parent_(parent), view_(Ref<WebView>::adopt(new WebView(parent, std::move(environment)))) {
    latestView() = view_;
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override
      FAKE_NOT_IMPLEMENTED("Controller.get_IsVisible") HRESULT STDMETHODCALLTYPE
      put_IsVisible(BOOL) override
      FAKE_NOT_IMPLEMENTED("Controller.put_IsVisible") HRESULT STDMETHODCALLTYPE
      get_Bounds(RECT* bounds) override {
    traceCall("Controller.get_Bounds");
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  // Keeps the rectangle for get_Bounds and traces it as left, top, right, bottom. No window is
  // moved or resized.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    Json line = callLine("Controller.put_Bounds");
    line["bounds"] = {bounds.left, bounds.top, bounds.right, bounds.bottom};
    trace(line);
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override
      FAKE_NOT_IMPLEMENTED("Controller.get_ZoomFactor") HRESULT STDMETHODCALLTYPE
      put_ZoomFactor(double) override
      FAKE_NOT_IMPLEMENTED("Controller.put_ZoomFactor") HRESULT STDMETHODCALLTYPE
      add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                            EventRegistrationToken*) override
      FAKE_NOT_IMPLEMENTED("Controller.add_ZoomFactorChanged") HRESULT STDMETHODCALLTYPE
      remove_ZoomFactorChanged(EventRegistrationToken) override
      FAKE_NOT_IMPLEMENTED("Controller.remove_ZoomFactorChanged") HRESULT STDMETHODCALLTYPE
      SetBoundsAndZoomFactor(RECT, double) override
      FAKE_NOT_IMPLEMENTED("Controller.SetBoundsAndZoomFactor") HRESULT STDMETHODCALLTYPE
      MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    Json line = callLine("Controller.MoveFocus");
    line["reason"] = reason;
    trace(line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override
      FAKE_NOT_IMPLEMENTED("Controller.add_MoveFocusRequested") HRESULT STDMETHODCALLTYPE
      remove_MoveFocusRequested(EventRegistrationToken) override
      FAKE_NOT_IMPLEMENTED("Controller.remove_MoveFocusRequested") HRESULT STDMETHODCALLTYPE
      add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override
      FAKE_NOT_IMPLEMENTED("Controller.add_GotFocus") HRESULT STDMETHODCALLTYPE
      remove_GotFocus(EventRegistrationToken) override
      FAKE_NOT_IMPLEMENTED("Controller.remove_GotFocus") HRESULT STDMETHODCALLTYPE
      add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override
      FAKE_NOT_IMPLEMENTED("Controller.add_LostFocus") HRESULT STDMETHODCALLTYPE
      remove_LostFocus(EventRegistrationToken) override
      FAKE_NOT_IMPLEMENTED("Controller.remove_LostFocus") HRESULT STDMETHODCALLTYPE
      add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                EventRegistrationToken*) override
      FAKE_NOT_IMPLEMENTED("Controller.add_AcceleratorKeyPressed") HRESULT STDMETHODCALLTYPE
      remove_AcceleratorKeyPressed(EventRegistrationToken) override
      FAKE_NOT_IMPLEMENTED("Controller.remove_AcceleratorKeyPressed") HRESULT STDMETHODCALLTYPE
      get_ParentWindow(HWND* parent) override {
    traceCall("Controller.get_ParentWindow");
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override
      FAKE_NOT_IMPLEMENTED("Controller.put_ParentWindow") HRESULT STDMETHODCALLTYPE
      NotifyParentWindowPositionChanged() override {
    traceCall("Controller.NotifyParentWindowPositionChanged");
    return S_OK;
  }
  // Recorded and nothing more: the browser keeps its handlers, is not marked dead and stays the
  // target of the scenario.
  HRESULT STDMETHODCALLTYPE Close() override {
    traceCall("Controller.Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
    traceCall("Controller.get_CoreWebView2");
    if (!coreWebView2) return E_POINTER;
    *coreWebView2 = view_.share();
    return S_OK;
  }

 private:
  HWND parent_;
  // All zero until the program first sets the bounds.
  RECT bounds_{};
  Ref<WebView> view_;

 public:
  const Ref<WebView>& view() const { return view_; }
};

// ---- the environment ----

// Environment5 for its BrowserProcessExited event, unless the test plays
// an older runtime (MIROVELA_FAKE_NO_ENVIRONMENT5).
class Environment final
    : public ComObject<ICoreWebView2Environment5, IID_ICoreWebView2Environment5> {
 public:
  Environment() : withEnvironment5_(!config().noEnvironment5) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    const bool later = IsEqualIID(riid, IID_ICoreWebView2Environment2) ||
                       IsEqualIID(riid, IID_ICoreWebView2Environment3) ||
                       IsEqualIID(riid, IID_ICoreWebView2Environment4) ||
                       IsEqualIID(riid, IID_ICoreWebView2Environment5);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2Environment) ||
        (later && withEnvironment5_)) {
      *object = static_cast<ICoreWebView2Environment5*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                     ICoreWebView2WebResourceRequest**) override
      FAKE_NOT_IMPLEMENTED("Environment.CreateWebResourceRequest") HRESULT STDMETHODCALLTYPE
      CreateCoreWebView2CompositionController(
          HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override
      FAKE_NOT_IMPLEMENTED("Environment.CreateCoreWebView2CompositionController") HRESULT
      STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override
      FAKE_NOT_IMPLEMENTED("Environment.CreateCoreWebView2PointerInfo") HRESULT STDMETHODCALLTYPE
      GetAutomationProviderForWindow(HWND, IUnknown**) override
      FAKE_NOT_IMPLEMENTED("Environment.GetAutomationProviderForWindow")

          HRESULT STDMETHODCALLTYPE
      add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* h,
                               EventRegistrationToken* t) override {
    Json line = callLine("Environment.add_BrowserProcessExited");
    line["handler"] = handlerField(h);
    trace(line);
    if (!h) return E_INVALIDARG;
    if (!t) return E_POINTER;
    t->value = ++lastToken_;
    exitedHandlers_.emplace_back(t->value, Ref<ICoreWebView2BrowserProcessExitedEventHandler>(h));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override {
    Json line = callLine("Environment.remove_BrowserProcessExited");
    line["token"] = t.value;
    trace(line);
    for (auto it = exitedHandlers_.begin(); it != exitedHandlers_.end(); ++it) {
      if (it->first == t.value) {
        exitedHandlers_.erase(it);
        break;
      }
    }
    return S_OK;
  }

  void raiseBrowserProcessExited() {
    Json line = callLine("BrowserProcessExited.raise");
    line["handlers"] = exitedHandlers_.size();
    trace(line);
    auto args = Ref<BrowserExitedArgs>::adopt(new BrowserExitedArgs);
    const auto handlers = exitedHandlers_;
    for (const auto& h : handlers) h.second->Invoke(this, args.get());
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    Json line = callLine("Environment.CreateCoreWebView2Controller");
    line["hwnd"] = hexHandle(parentWindow);
    line["handler"] = handlerField(h);
    HRESULT hr = S_OK;
    if (faultAt("controller-call", &hr)) {
      line["hr"] = hexHresult(hr);
      trace(line);
      return hr;
    }
    trace(line);
    traceWindowSnapshot("controller");
    if (!h) return E_POINTER;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(h);
    runLater(config().delayMs, [handler, parentWindow, self = Ref<Environment>(this)] {
      HRESULT result = S_OK;
      if (!faultAt("controller-completion", &result) && !IsWindow(parentWindow))
        result = E_ABORT;  // the parent went away before the browser was ready
      const bool held = SUCCEEDED(result) && profileHeld();
      if (held) result = kInvalidState;  // the ended browser still holds the profile
      Ref<Controller> controller;
      if (SUCCEEDED(result))
        controller = Ref<Controller>::adopt(new Controller(parentWindow, self));
      Json done = callLine("ControllerCompleted.Invoke");
      done["hr"] = hexHresult(result);
      if (held) done["profileHeld"] = 1;
      trace(done);
      handler->Invoke(result, controller.get());
      if (!controller) return;
      Recovery& r = recovery();
      if (!r.late.empty()) {
        // The ended browser's completions, after the new browser exists.
        auto late = std::move(r.late);
        r.late.clear();
        for (auto& task : late) runLater(0, std::move(task));
      }
      if (r.exitAgainPending && config().exitAgain == "controller") {
        r.exitAgainPending = false;
        controller->view()->failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                        true);
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override
      FAKE_NOT_IMPLEMENTED("Environment.CreateWebResourceResponse") HRESULT STDMETHODCALLTYPE
      get_BrowserVersionString(LPWSTR* version) override {
    traceCall("Environment.get_BrowserVersionString");
    if (!version) return E_POINTER;
    static constexpr wchar_t kVersion[] = L"130.0.2849.80";
    *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kVersion));
    if (!*version) return E_OUTOFMEMORY;
    memcpy(*version, kVersion, sizeof kVersion);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override
      FAKE_NOT_IMPLEMENTED("Environment.add_NewBrowserVersionAvailable") HRESULT STDMETHODCALLTYPE
      remove_NewBrowserVersionAvailable(EventRegistrationToken) override
      FAKE_NOT_IMPLEMENTED("Environment.remove_NewBrowserVersionAvailable")

          private : bool withEnvironment5_;
  INT64 lastToken_ = 0;
  std::vector<std::pair<INT64, Ref<ICoreWebView2BrowserProcessExitedEventHandler>>> exitedHandlers_;
};

void reportBrowserGone(Ref<Environment> environment) {
  if (!environment) return;
  const int held = config().profileHeldMs;
  runLater(held > 0 ? static_cast<unsigned>(held) : 0,
           [environment] { environment->raiseBrowserProcessExited(); });
}

}  // namespace
}  // namespace mirovela::fake

namespace mirovela::fake {
namespace {

// What both entries do once their call is traced in line: fail at once,
// never complete, or complete from the message loop.
HRESULT createEnvironment(
    Json line,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  // The controls were read by the entry that called this.
  if (config().network) standInForNetworkList();
  HRESULT hr = S_OK;
  if (faultAt("env-call", &hr)) {
    line["hr"] = hexHresult(hr);
    trace(line);
    return hr;
  }
  trace(line);
  if (!environmentCreatedHandler) return E_POINTER;
  HRESULT never = S_OK;
  if (faultAt("never-complete", &never)) return S_OK;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(
      environmentCreatedHandler);
  Recovery& r = recovery();
  if (r.connectivityPending) {
    // The network's report comes while the browser is being made again.
    r.connectivityPending = false;
    const auto bits = static_cast<std::uint32_t>(config().remakeConnectivity);
    runLater(0, [bits] {
      Json report = callLine("Remake.connectivity");
      report["connectivity"] = hex32(bits);
      trace(report);
      changeConnectivity(bits);
    });
  }
  runLater(config().delayMs, [handler] {
    HRESULT result = S_OK;
    faultAt("env-completion", &result);
    const bool held = SUCCEEDED(result) && config().profileHeldEnv && profileHeld();
    if (held) result = kInvalidState;
    Ref<Environment> environment;
    if (SUCCEEDED(result)) environment = Ref<Environment>::adopt(new Environment);
    Json done = callLine("EnvironmentCompleted.Invoke");
    done["hr"] = hexHresult(result);
    if (held) done["profileHeld"] = 1;
    trace(done);
    handler->Invoke(result, environment.get());
    Recovery& r = recovery();
    if (r.ended && r.exitAgainPending && config().exitAgain == "environment" && failedView()) {
      // The ended browser reports its end once more while its successor is made.
      r.exitAgainPending = false;
      failedView()->failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true);
    }
  });
  return S_OK;
}

}  // namespace
}  // namespace mirovela::fake

// The loader's own entry, when this DLL stands in for WebView2Loader.dll.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  using namespace mirovela::fake;
  // Comes first, because the delays, the failures and the scenario path used further on are read
  // from the configuration.
  loadConfig();
  traceWindowSnapshot("environment");
  Json line = callLine("CreateCoreWebView2EnvironmentWithOptions");
  line["browserFolder"] = textOrNull(browserExecutableFolder);
  line["userDataFolder"] = textOrNull(userDataFolder);
  line["options"] = environmentOptions ? Json("set") : Json(nullptr);
  line["handler"] = handlerField(environmentCreatedHandler);
  // The line is handed over unwritten: createEnvironment adds an error code if the call is to
  // fail, and writes it.
  return createEnvironment(std::move(line), environmentCreatedHandler);
}

// The runtime's entry, when this DLL is laid out in a runtime folder as
// EBWebView\x64\EmbeddedBrowserWebView.dll and Microsoft's loader hands
// over to it. The loader passes a flag, the kind of runtime (1: a folder
// named by policy or argument, 0: an installed one), the user data folder
// and options as the application gave them, and a completion handler of
// its own that hands the environment on to the application's.
//
// No DllCanUnloadNow here: the loader unloads a DLL that has one right
// after the call, before the completion comes.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        UINT_PTR flag, UINT_PTR runtimeKind, PCWSTR userDataFolder,
        ICoreWebView2EnvironmentOptions* environmentOptions,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  using namespace mirovela::fake;
  // Loads the controls and takes the snapshot as the other entry does, so a test works the same
  // whichever entry the program reaches.
  loadConfig();
  traceWindowSnapshot("environment");
  Json line = callLine("CreateWebViewEnvironmentWithOptionsInternal");
  // Keeps the low byte, so 0x101 is traced as 1. A caller that passes a type narrower than
  // UINT_PTR need not clear the upper bits of the register; the next line keeps the low 32 bits
  // for the same reason.
  line["flag"] = static_cast<unsigned>(flag & 0xff);
  line["runtimeKind"] = static_cast<unsigned>(runtimeKind & 0xffffffff);
  line["userDataFolder"] = textOrNull(userDataFolder);
  line["options"] = environmentOptions ? Json("set") : Json(nullptr);
  line["handler"] = handlerField(environmentCreatedHandler);
  return createEnvironment(std::move(line), environmentCreatedHandler);
}
