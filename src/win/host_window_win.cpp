#include "win/host_window_win.h"

#include <utility>

#include "base/guarded.h"
#include "base/system_win.h"
#include "base/wide_win.h"
#include "host/window_layout.h"

namespace mirovela {
namespace {

constexpr wchar_t kWindowClass[] = L"webview";
// The icon group that the build's resource script (resources/make_icon.py)
// gives the program's icon.
constexpr WORD kIconResourceId = 1;

void raise(const std::function<void()>& event) {
  if (event) event();
}

}  // namespace

Expected<std::unique_ptr<HostWindow>> HostWindow::create(const HostOptions& options,
                                                         WindowEvents events) {
  std::unique_ptr<HostWindow> window(new HostWindow(std::move(events)));

  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);

  // Shared: the system keeps the icon for the life of the process.
  HICON icon = nullptr;
  if (options.icon) {
    icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResourceId), IMAGE_ICON, 0,
                                         0, LR_DEFAULTSIZE | LR_SHARED));
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HostWindow::procedure;
  wc.hInstance = module;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);

  const WindowPlacement place =
      placeWindow(options, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  const int x = place.systemPosition ? CW_USEDEFAULT : place.x;
  const int y = place.systemPosition ? CW_USEDEFAULT : place.y;
  HWND hwnd =
      CreateWindowExW(0, kWindowClass, widenBestEffort(options.title).c_str(), WS_OVERLAPPEDWINDOW,
                      x, y, place.width, place.height, nullptr, nullptr, module, nullptr);
  if (!hwnd) return Error::make("Error creating the window: " + systemErrorText(GetLastError()));
  window->hwnd_ = hwnd;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetFocus(hwnd);
  return window;
}

HostWindow::~HostWindow() {
  if (!gone_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
}

RECT HostWindow::clientArea() const {
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  return bounds;
}

void HostWindow::close() const { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

bool HostWindow::wake() const {
  // Not even a try once the window is gone: its handle may name another
  // window by then.
  return !gone_ && PostMessageW(hwnd_, kWakeMessage, 0, 0) != 0;
}

LRESULT CALLBACK HostWindow::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null while still inside CreateWindowExW, and once the owner is gone.
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  LRESULT result = 0;
  bool handled = false;
  guarded("window procedure", [&] {
    result = self->handle(msg, wp, lp);
    handled = true;
  });
  return handled ? result : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT HostWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_MOVE:
    case WM_MOVING:
      raise(events_.moved);
      return 0;
    case WM_SIZE:
      raise(events_.resized);
      return 0;
    case WM_ACTIVATE:
      // Never default handling: that would put the focus on the frame.
      if (wp != 0) raise(events_.activated);
      return 0;
    case WM_NCLBUTTONDOWN:
      // A press on the frame or the caption: the keys go to the frame.
      SetFocus(hwnd_);
      return DefWindowProcW(hwnd_, msg, wp, lp);
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      gone_ = true;
      return 0;
    case kWakeMessage:
      raise(events_.woken);
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

bool HostWindow::serveUntil(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (gone_ && !done()) return false;
  }
  return true;
}

void HostWindow::serve() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) return;  // WM_QUIT
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (!root || !IsDialogMessageW(root, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (gone_) return;
  }
}

}  // namespace mirovela
