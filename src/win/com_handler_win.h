// The COM glue for the callbacks the host receives: the IUnknown half of
// every COM object of ours, one small object per WebView2 callback
// interface that forwards Invoke to a C++ callable, and the interfaces the
// host implements that way.
//
// Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "base/guarded.h"
#include "base/owners_win.h"
#include "win/webview2_win.h"

namespace mirovela {

// The IUnknown half of a COM object of ours that implements the one
// interface Interface (whose id is Iid): its reference count and its
// answer to QueryInterface. The object deletes itself with the last
// reference; a derived class supplies the interface's own methods.
template <class Interface, const IID& Iid>
class ComObject : public Interface {
 public:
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

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Implements Interface (whose id is Iid) with an Invoke(Args...) that calls
// fn and always answers S_OK: what the callback means is the callable's
// business, and no exception reaches the browser.
template <class Interface, const IID& Iid, class... Args>
class Handler final : public ComObject<Interface, Iid> {
 public:
  using Fn = std::function<void(Args...)>;
  static ComPtr<Interface> make(Fn fn) {
    ComPtr<Interface> p;
    *p.put() = new Handler(std::move(fn));
    return p;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    guarded("browser callback", [&] { fn_(args...); });
    return S_OK;
  }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  Fn fn_;
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                   IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler,
                                    IID_ICoreWebView2PermissionRequestedEventHandler,
                                    ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ContentLoading =
    Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
            ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler,
                                    IID_ICoreWebView2NavigationCompletedEventHandler,
                                    ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;

using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using BrowserProcessExited =
    Handler<ICoreWebView2BrowserProcessExitedEventHandler,
            IID_ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
            ICoreWebView2BrowserProcessExitedEventArgs*>;

}  // namespace mirovela
