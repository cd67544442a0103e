// The host's top-level window: its class "webview", its creation, its
// window procedure, and the UI thread's message loops that serve it.
//
// Windows only. Everything here runs on the UI thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/error.h"
#include "host/host_options.h"

namespace mirovela {

// What the window procedure passes on to the window's owner. Each may be
// empty.
struct WindowEvents {
  std::function<void()> moved;      // WM_MOVE and WM_MOVING
  std::function<void()> resized;    // WM_SIZE
  std::function<void()> activated;  // WM_ACTIVATE with a non-zero wParam
};

class HostWindow {
 public:
  // Registers the class, creates the window from the options and shows it
  // with the keyboard focus. Null, with *error set, when the window cannot
  // be created.
  static std::unique_ptr<HostWindow> create(const HostOptions& options, WindowEvents events,
                                            Error* error);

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

  // Serves the thread's messages until done() holds. False when the loop
  // ended first: the quit message came or the window is gone.
  bool serveUntil(const std::function<bool()>& done);

  // Serves the thread's messages, offering each to the dialog manager of
  // its root window, until the quit message comes or the window is gone.
  // onThreadWake runs for every WM_APP taken, before it is dispatched.
  void serve(const std::function<void()>& onThreadWake);

 private:
  explicit HostWindow(WindowEvents events) : events_(std::move(events)) {}
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  WindowEvents events_;
  HWND hwnd_ = nullptr;
  bool gone_ = false;
};

}  // namespace mirovela
