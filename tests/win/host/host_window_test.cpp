// The host's window on its own: what its procedure does with activation,
// and with its own destruction, and where it goes on screens of every size.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "import_slot.h"
#include "win/host_window_win.h"

namespace mirovela {
namespace {

HostOptions options() {
  HostOptions o;
  o.title = "window test";
  o.width = 400;
  o.height = 300;
  return o;
}

// Serves what the thread has queued, and then the quit message that the
// window's destruction posts, so that the next test starts with an empty
// queue.
void drain() {
  MSG msg;
  for (int i = 0; i < 20; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

// A child of the frame that takes the focus, standing in for the browser's
// window.
HWND pageStandIn(HWND frame) {
  return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 100, 100,
                         frame, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The owner moves the focus into the page when the window is activated;
// default handling afterwards would put it back on the frame.
TEST(HostWindowActivation, LeavesTheFocusWhereTheOwnerPutIt) {
  HWND page = nullptr;
  bool armed = false;
  int activations = 0;
  WindowEvents events;
  events.activated = [&] {
    ++activations;
    if (armed) SetFocus(page);
  };
  Expected<std::unique_ptr<HostWindow>> created = HostWindow::create(options(), std::move(events));
  ASSERT_TRUE(created) << created.error().text();
  std::unique_ptr<HostWindow> window = std::move(*created);
  const HWND frame = window->handle();
  page = pageStandIn(frame);
  ASSERT_TRUE(page);
  drain();

  // Other programs on the same screen may take the system's focus at any
  // moment, and then this thread has none (GetFocus is null): such a try
  // shows nothing either way and is made again. The fault shows as the
  // focus on the frame.
  for (const WPARAM state : {WA_ACTIVE, WA_CLICKACTIVE}) {
    SCOPED_TRACE(state);
    HWND focus = nullptr;
    for (int attempt = 0; attempt < 50 && !focus; ++attempt) {
      armed = false;
      SetForegroundWindow(frame);
      SetFocus(frame);
      if (GetFocus() != frame) {
        drain();
        continue;
      }
      armed = true;
      activations = 0;
      SendMessageW(frame, WM_ACTIVATE, state, 0);
      EXPECT_EQ(activations, 1);
      focus = GetFocus();
    }
    EXPECT_EQ(focus, page) << "frame " << frame << ", page " << page;
  }
  // A deactivation raises nothing.
  activations = 0;
  SendMessageW(frame, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(activations, 0);

  DestroyWindow(frame);
  drain();
}

// Once destroyed, the window is gone at once, and a wake-up is not even
// tried: the handle may name another window by then.
TEST(HostWindowDestroy, IsGoneAndTakesNoMoreWakeUps) {
  int woken = 0;
  WindowEvents events;
  events.woken = [&] { ++woken; };
  Expected<std::unique_ptr<HostWindow>> created = HostWindow::create(options(), std::move(events));
  ASSERT_TRUE(created) << created.error().text();
  std::unique_ptr<HostWindow> window = std::move(*created);
  EXPECT_FALSE(window->gone());
  EXPECT_TRUE(window->wake());
  drain();
  EXPECT_EQ(woken, 1);

  DestroyWindow(window->handle());
  EXPECT_TRUE(window->gone());
  EXPECT_FALSE(window->wake());
  drain();
  EXPECT_EQ(woken, 1);
}

// ---- placement on screens smaller than the window ----
//
// The window code asks user32 for the screen's size (GetSystemMetrics) and
// for the work area of the monitor (GetMonitorInfoW). Wine's screen is the
// one Xvfb was started with, so the screens of the table are put in place
// of those two answers, in this program's own import slots, through which
// the window code calls them: the rest is the real CreateWindowExW.

struct Screen {
  int width, height;
  RECT work;
};
Screen screen{};

using MetricsFn = int(WINAPI*)(int);
using MonitorInfoFn = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);
MetricsFn realMetrics = nullptr;
MonitorInfoFn realMonitorInfo = nullptr;

int WINAPI screenMetrics(int index) {
  if (index == SM_CXSCREEN) return screen.width;
  if (index == SM_CYSCREEN) return screen.height;
  return realMetrics(index);
}

BOOL WINAPI screenMonitorInfo(HMONITOR monitor, LPMONITORINFO info) {
  if (!realMonitorInfo(monitor, info)) return FALSE;
  info->rcMonitor = {0, 0, screen.width, screen.height};
  info->rcWork = screen.work;
  return TRUE;
}

// Swaps the import slot of user32's name in this image for replacement;
// returns what was there, or null.
void* swapImport(const char* name, void* replacement) {
  return mirovela::test::swapImportSlot("user32.dll", name, replacement);
}

struct PlacementCase {
  const char* name;
  Screen screen;
  RECT expected;  // GetWindowRect
};

class HostWindowPlacement : public ::testing::TestWithParam<PlacementCase> {
 protected:
  static void SetUpTestSuite() {
    realMetrics = reinterpret_cast<MetricsFn>(
        swapImport("GetSystemMetrics", reinterpret_cast<void*>(&screenMetrics)));
    realMonitorInfo = reinterpret_cast<MonitorInfoFn>(
        swapImport("GetMonitorInfoW", reinterpret_cast<void*>(&screenMonitorInfo)));
  }
  static void TearDownTestSuite() {
    if (realMetrics) swapImport("GetSystemMetrics", reinterpret_cast<void*>(realMetrics));
    if (realMonitorInfo) swapImport("GetMonitorInfoW", reinterpret_cast<void*>(realMonitorInfo));
  }
};

TEST_P(HostWindowPlacement, KeepsTheCentredWindowInsideTheWorkArea) {
  ASSERT_TRUE(realMetrics) << "the window code does not import GetSystemMetrics";
  ASSERT_TRUE(realMonitorInfo) << "the window code does not import GetMonitorInfoW";
  const PlacementCase& c = GetParam();
  screen = c.screen;
  HostOptions o;
  o.title = "placement test";
  o.width = 1280;
  o.height = 800;
  o.centerOnScreen = true;
  Expected<std::unique_ptr<HostWindow>> created = HostWindow::create(o, {});
  ASSERT_TRUE(created) << created.error().text();
  std::unique_ptr<HostWindow> window = std::move(*created);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(window->handle(), &r));
  EXPECT_EQ(r.left, c.expected.left);
  EXPECT_EQ(r.top, c.expected.top);
  EXPECT_EQ(r.right, c.expected.right);
  EXPECT_EQ(r.bottom, c.expected.bottom);
  DestroyWindow(window->handle());
  drain();
}

// The table: 1920x1080 with a 40-pixel taskbar at the bottom keeps the
// centred rectangle exactly; 1280x720 (1920x1080 at 150 % as a program
// that declares no DPI awareness sees it) and 1366x768 move it down to the
// work area's top and shrink only its height; a taskbar on the left or at
// the top pushes it right or down.
INSTANTIATE_TEST_SUITE_P(
    Screens, HostWindowPlacement,
    ::testing::Values(
        PlacementCase{"fullHd", {1920, 1080, {0, 0, 1920, 1040}}, {320, 140, 1600, 940}},
        PlacementCase{"hd720", {1280, 720, {0, 0, 1280, 680}}, {0, 0, 1280, 680}},
        PlacementCase{"wxga", {1366, 768, {0, 0, 1366, 728}}, {43, 0, 1323, 728}},
        PlacementCase{"taskbarLeft", {1280, 720, {60, 0, 1280, 720}}, {60, 0, 1280, 720}},
        PlacementCase{"taskbarTop", {1366, 768, {0, 40, 1366, 768}}, {43, 40, 1323, 768}},
        PlacementCase{"exactFit", {1280, 800, {0, 0, 1280, 800}}, {0, 0, 1280, 800}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirovela
