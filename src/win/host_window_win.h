// The host's top-level window: its class "webview", its creation, its
// window procedure, and the UI thread's message loops that serve it.
//
// Windows only. Everything here runs on the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "base/error.h"
#include "host/host_options.h"

namespace mirovela {

// What the window procedure passes on to the window's owner. Each may be
// empty.
struct WindowEvents {
  std::function<void()> moved;             // WM_MOVE and WM_MOVING
  std::function<void()> resized;           // WM_SIZE
  std::function<void()> activated;         // WM_ACTIVATE with a non-zero wParam
  std::function<void()> woken;             // kWakeMessage, posted by wake
  std::function<void(UINT_PTR id)> timer;  // a timer of startTimer ran out
};

// The private message of wake. It goes to the window, not to the thread:
// the loops of message boxes, menus, and moving or sizing the window hand
// a window's messages to its procedure, where a thread message would be
// dropped on the floor.
inline constexpr UINT kWakeMessage = WM_APP;

class HostWindow {
 public:
  // Registers the class, creates the window from the options and shows it
  // with the keyboard focus; or the error when it cannot be created.
  static Expected<std::unique_ptr<HostWindow>> create(const HostOptions& options,
                                                      WindowEvents events);

  // The window outlives this object: from here on it gets default handling.
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND handle() const { return hwnd_; }
  RECT clientArea() const;

  // Set once the window is destroyed. The quit message that the destroy
  // posts is only handed out once no other posted message waits, and a
  // busy page or other threads can keep posting for as long as they like;
  // the loops end on this flag instead of waiting for the quit.
  bool gone() const { return gone_; }

  // Posts WM_CLOSE and returns; nothing happens once the window is gone.
  void close() const;

  // Posts kWakeMessage, so that whichever loop the UI thread is in soon
  // raises woken. Any thread. False when it could not be posted, which is
  // always the case once the window is gone.
  bool wake() const;

  // Starts the window's one-shot timer id, or starts it again: the timer
  // event comes once, after the delay, from whichever loop the UI thread
  // is in. False when the system refused it.
  bool startTimer(UINT_PTR id, std::chrono::milliseconds delay) const;
  void stopTimer(UINT_PTR id) const;

  // Serves the thread's messages until done() holds. False when the loop
  // ended first: the quit message came or the window is gone.
  bool serveUntil(const std::function<bool()>& done);

  // Serves the thread's messages, offering each to the dialog manager of
  // its root window, until the quit message comes or the window is gone.
  void serve();

 private:
  explicit HostWindow(WindowEvents events) : events_(std::move(events)) {}
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  WindowEvents events_;
  // Written once in create, before anything can call wake.
  HWND hwnd_ = nullptr;
  std::atomic<bool> gone_{false};  // read by wake on any thread
};

}  // namespace mirovela
