// The host's window on its own: what its procedure does with activation,
// and with its own destruction.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
}  // namespace mirovela
