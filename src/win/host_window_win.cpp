#include "win/host_window_win.h"

#include <algorithm>
#include <climits>
#include <cstdint>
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

// The work area (the screen less the taskbar and docked bars) of the
// monitor that the rectangle falls on, or nearest to it; the primary
// monitor's when the system cannot say; empty when neither answers, which
// leaves the placement as it is.
ScreenRect workAreaFor(const WindowPlacement& place) {
  // In 64 bits, then held to the range of a coordinate: a window near the
  // ends of that range does not wrap around.
  const auto end = [](std::int32_t start, std::int32_t length) {
    const std::int64_t e = std::int64_t{start} + length;
    return static_cast<LONG>(std::clamp<std::int64_t>(e, INT32_MIN, INT32_MAX));
  };
  RECT wanted{place.x, place.y, end(place.x, place.width), end(place.y, place.height)};
  RECT work{};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (HMONITOR monitor = MonitorFromRect(&wanted, MONITOR_DEFAULTTONEAREST);
      monitor && GetMonitorInfoW(monitor, &info)) {
    work = info.rcWork;
  } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    return {};
  }
  return {work.left, work.top, work.right, work.bottom};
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

  // Centred on the whole primary screen; where that leaves part of the
  // window off its monitor's work area (a screen smaller than the window,
  // as 1280x720 or 1366x768 are for 1280x800), the window is brought
  // inside it, so that its caption can always be reached.
  WindowPlacement place =
      placeWindow(options, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  if (!place.systemPosition) place = fitIntoWorkArea(place, workAreaFor(place));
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
  // Clears the pointer so that procedure no longer finds this object once it is freed.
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

bool HostWindow::startTimer(UINT_PTR id, std::chrono::milliseconds delay) const {
  if (gone_) return false;
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MINIMUM,
                                                             USER_TIMER_MAXIMUM);
  return SetTimer(hwnd_, id, static_cast<UINT>(ms), nullptr) != 0;
}

void HostWindow::stopTimer(UINT_PTR id) const {
  if (!gone_) KillTimer(hwnd_, id);
}

LRESULT CALLBACK HostWindow::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null while still inside CreateWindowExW, and once the owner is gone.
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  LRESULT result = 0;
  // Stays false when handle throws, so the message still gets default handling.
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
    case WM_TIMER:
      // One-shot: the system's timers repeat until killed.
      KillTimer(hwnd_, wp);
      if (events_.timer) events_.timer(static_cast<UINT_PTR>(wp));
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
    // done() has the last word: when one message both destroys the window and completes the wait,
    // the result is still true.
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
    // IsDialogMessageW itself translates and dispatches a message it accepts. Only a refused one,
    // or one without a window, is dispatched here; doing both would deliver it twice.
    if (!root || !IsDialogMessageW(root, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (gone_) return;
  }
}

}  // namespace mirovela
