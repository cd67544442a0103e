// The fair baseline for the start-up and memory figures: the smallest
// honest WebView2 host, built with the same toolchain and flags as the
// shell, doing what any program that shows one web application must do
// and nothing more. It makes its thread a single-threaded COM apartment,
// loads Microsoft's WebView2Loader.dll by name, asks for the browser's
// environment, shows a 1280 by 800 window, puts the browser into it and
// navigates to the address it is given; no bridge, no page rules, no log,
// no recovery.
//
//   minimal_host.exe "LOADER-DLL" "ADDRESS"
//
// The browser's profile goes to %LOCALAPPDATA%\MinimalHost.
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <WebView2.h>

namespace {

HWND window = nullptr;
ICoreWebView2Environment* environment = nullptr;
ICoreWebView2Controller* controller = nullptr;
const wchar_t* address = L"about:blank";

// The handlers live as long as the process: counting references would
// change nothing.
template <class Interface>
struct Handler : Interface {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct ControllerDone : Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* created) override {
    if (FAILED(result) || !created) return S_OK;
    controller = created;
    controller->AddRef();
    RECT bounds{};
    GetClientRect(window, &bounds);
    controller->put_Bounds(bounds);
    ICoreWebView2* webview = nullptr;
    if (SUCCEEDED(controller->get_CoreWebView2(&webview)) && webview) {
      webview->Navigate(address);
      webview->Release();
    }
    return S_OK;
  }
} controllerDone;

void askForController() {
  if (environment && window) environment->CreateCoreWebView2Controller(window, &controllerDone);
}

struct EnvironmentDone : Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* created) override {
    if (FAILED(result) || !created) return S_OK;
    environment = created;
    environment->AddRef();
    askForController();
    return S_OK;
  }
} environmentDone;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE && controller) {
    RECT bounds{};
    GetClientRect(hwnd, &bounds);
    controller->put_Bounds(bounds);
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  address = argv[2];
  HMODULE loader = LoadLibraryW(argv[1]);
  if (!loader) return 2;
  const auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return 2;
  wchar_t folder[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH - 16);
  if (n == 0 || n >= MAX_PATH - 16) return 2;
  lstrcatW(folder, L"\\MinimalHost");
  // The environment first, as the shell does: the browser's own start
  // overlaps the window's creation.
  if (FAILED(create(nullptr, folder, nullptr, &environmentDone))) return 3;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"minimal host";
  RegisterClassExW(&wc);
  window = CreateWindowExW(0, L"minimal host", L"Minimal host", WS_OVERLAPPEDWINDOW, 320, 140, 1280,
                           800, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  askForController();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
