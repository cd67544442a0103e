// What the runtime's self-tests share: handler objects that call a
// function, the runtime loaded by name, a host window, a message pump that
// waits for a condition, the trace, and a fixture that clears the
// runtime's controls and starts a browser the way the program does.
//
// Windows only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "win/webview2_win.h"
#include "win_test_support.h"

namespace mirovela::test {
namespace {

using Json = nlohmann::json;

// A handler object whose Invoke calls a function.
template <class I, const IID& iid, class... A>
class FnHandler final : public I {
 public:
  explicit FnHandler(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }
  ULONG refs() const { return refs_; }

 private:
  std::function<HRESULT(A...)> fn_;
  ULONG refs_ = 1;
};

using EnvHandler = FnHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                             IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                             HRESULT, ICoreWebView2Environment*>;
using ControllerHandler = FnHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using MessageHandler = FnHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                 IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionHandler = FnHandler<ICoreWebView2PermissionRequestedEventHandler,
                                    IID_ICoreWebView2PermissionRequestedEventHandler,
                                    ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ScriptHandler = FnHandler<ICoreWebView2ExecuteScriptCompletedHandler,
                                IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ProcessFailedHandler =
    FnHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NavigationHandler = FnHandler<ICoreWebView2NavigationCompletedEventHandler,
                                    IID_ICoreWebView2NavigationCompletedEventHandler,
                                    ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;

// The text of a string web message (absent when it has none); the
// runtime's copy is freed here.
std::string messageText(ICoreWebView2WebMessageReceivedEventArgs* args, const char* absent = "") {
  LPWSTR text = nullptr;
  EXPECT_EQ(args->TryGetWebMessageAsString(&text), S_OK);
  std::string out = text ? narrowText(text) : absent;
  CoTaskMemFree(text);
  return out;
}

// Releases a COM pointer at the end of the scope.
template <class T>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

mirovela::wv2::CreateEnvironmentWithOptionsFn loadRuntime() {
  static HMODULE module = LoadLibraryW(wideText(testDirectory() + "\\WebView2Loader.dll").c_str());
  if (!module) return nullptr;
  return reinterpret_cast<mirovela::wv2::CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, mirovela::wv2::kCreateEnvironmentExport)));
}

bool g_closeSeen = false;
std::function<void()> g_onWmApp;  // what the host window does with WM_APP

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP && g_onWmApp) {
    g_onWmApp();
    return 0;
  }
  if (msg == WM_CLOSE) {
    g_closeSeen = true;
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND makeHostWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"selftest-host";
    RegisterClassExW(&wc);
    registered = true;
  }
  HWND hwnd = CreateWindowExW(0, L"selftest-host", L"Selftest \u00e9", WS_OVERLAPPEDWINDOW, 10, 20,
                              300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Serves the thread's messages until pred() holds or the time is up.
template <class Pred>
bool pumpUntil(Pred pred, DWORD timeoutMs = 90000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!pred()) {
    if (GetTickCount64() >= end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!pred()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void setEnv(const char* name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(wideText(name).c_str(), value ? wideText(*value).c_str() : nullptr);
}

std::vector<Json> readTrace(const std::string& path) {
  std::vector<Json> lines;
  for (const auto& line : splitLines(readFile(path))) {
    if (line.empty()) continue;
    lines.push_back(Json::parse(line, nullptr, false));
  }
  return lines;
}

std::vector<std::string> callsOf(const std::vector<Json>& trace) {
  std::vector<std::string> calls;
  for (const auto& line : trace) calls.push_back(line.value("call", "?"));
  return calls;
}

const Json* firstCall(const std::vector<Json>& trace, const std::string& call) {
  for (const auto& line : trace)
    if (line.value("call", "") == call) return &line;
  return nullptr;
}

// The runtime's controls for one test, cleared again afterwards.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_NE(loadRuntime(), nullptr);
    tracePath = dir.file("trace.jsonl");
    setEnv("MIROVELA_FAKE_TRACE", tracePath);
    setEnv("MIROVELA_FAKE_SCRIPT", std::nullopt);
    setEnv("MIROVELA_FAKE_FAIL", std::nullopt);
    for (const char* name : {"MIROVELA_FAKE_DELAY_MS", "MIROVELA_FAKE_SCRIPT_DELAY_MS",
                             "MIROVELA_FAKE_NETWORK", "MIROVELA_FAKE_EXIT_AGAIN",
                             "MIROVELA_FAKE_PROFILE_HELD_MS", "MIROVELA_FAKE_PROFILE_HELD_ENV",
                             "MIROVELA_FAKE_NO_ENVIRONMENT5", "MIROVELA_FAKE_LATE_COMPLETIONS",
                             "MIROVELA_FAKE_REMAKE_CONNECTIVITY", "MIROVELA_FAKE_NAVIGATION_MS",
                             "MIROVELA_FAKE_UNREACHABLE_MS", "MIROVELA_FAKE_UNREACHABLE_STATUS"})
      setEnv(name, std::nullopt);
    g_closeSeen = false;
  }
  void TearDown() override {
    if (IsWindow(window)) DestroyWindow(window);
  }

  // An environment, a controller on window and its browser, each from its
  // completion, as the program gets them.
  struct Browser {
    Owned<ICoreWebView2Environment> env;
    Owned<ICoreWebView2Controller> controller;
    Owned<ICoreWebView2> view;
  };
  void startBrowser(Browser& b) {
    auto* envHandler = new EnvHandler([&](HRESULT, ICoreWebView2Environment* e) {
      if (e) (b.env.p = e)->AddRef();
      return S_OK;
    });
    ASSERT_EQ(loadRuntime()(nullptr, L"profile", nullptr, envHandler), S_OK);
    envHandler->Release();
    ASSERT_TRUE(pumpUntil([&] { return b.env.p != nullptr; }));
    auto* controllerHandler = new ControllerHandler([&](HRESULT, ICoreWebView2Controller* c) {
      if (c) (b.controller.p = c)->AddRef();
      return S_OK;
    });
    ASSERT_EQ(b.env->CreateCoreWebView2Controller(window, controllerHandler), S_OK);
    controllerHandler->Release();
    ASSERT_TRUE(pumpUntil([&] { return b.controller.p != nullptr; }));
    ASSERT_EQ(b.controller->get_CoreWebView2(&b.view.p), S_OK);
  }

  // A new environment from its completion, as the program gets it: the
  // completion's HRESULT (the environment stays null on a failure).
  HRESULT newEnvironment(Owned<ICoreWebView2Environment>& env) {
    HRESULT result = E_PENDING;
    auto* handler = new EnvHandler([&](HRESULT hr, ICoreWebView2Environment* e) {
      if (e) (env.p = e)->AddRef();
      result = hr;
      return S_OK;
    });
    const HRESULT call = loadRuntime()(nullptr, L"profile", nullptr, handler);
    handler->Release();
    if (FAILED(call)) return call;
    if (!pumpUntil([&] { return result != E_PENDING; }))
      ADD_FAILURE() << "no environment completion";
    return result;
  }
  // A controller from env on window: the completion's HRESULT. then, when
  // given, runs inside the completion handler with the controller.
  HRESULT newController(ICoreWebView2Environment* env, Owned<ICoreWebView2Controller>& controller,
                        std::function<void(ICoreWebView2Controller*)> then = nullptr) {
    HRESULT result = E_PENDING;
    auto* handler = new ControllerHandler([&](HRESULT hr, ICoreWebView2Controller* c) {
      if (c) (controller.p = c)->AddRef();
      if (c && then) then(c);
      result = hr;
      return S_OK;
    });
    const HRESULT call = env->CreateCoreWebView2Controller(window, handler);
    handler->Release();
    if (FAILED(call)) return call;
    if (!pumpUntil([&] { return result != E_PENDING; }))
      ADD_FAILURE() << "no controller completion";
    return result;
  }

  TempDir dir;
  std::string tracePath;
  HWND window = nullptr;
};

// The trace's lines with this call name.
inline std::vector<Json> linesOf(const std::vector<Json>& trace, const std::string& call) {
  std::vector<Json> lines;
  for (const auto& line : trace)
    if (line.value("call", "") == call) lines.push_back(line);
  return lines;
}
// The index of the first line with this call name after `from`, or -1.
inline int indexOf(const std::vector<Json>& trace, const std::string& call, int from = 0) {
  for (int i = from; i < static_cast<int>(trace.size()); ++i)
    if (trace[i].value("call", "") == call) return i;
  return -1;
}

}  // namespace
}  // namespace mirovela::test
