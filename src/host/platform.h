// The contract a platform fulfils: the whole of what the portable host
// core (BrowserHost, host/browser_host.cpp) and the shell (main/main.cpp)
// need of a window with a browser engine in it. Everything else (the
// bridge, the work queue, the page policy, the failure table, the
// document scripts, the shell) is shared.
//
// A platform is one folder, src/<name>/, that no shared file names. It
// holds:
//   - platform.cmake, which src/CMakeLists.txt includes: it adds the
//     folder's portable files to mirovela_portable and, where the
//     platform applies, builds its program from its own files, the host
//     core (MIROVELA_HOST_CORE_SOURCES) and main/main.cpp;
//   - the link-time functions below;
//   - launchExternal (main/opener.h), the opener's launcher;
//   - userDataFolder and createDirectories (main/system.h), the browser
//     profile's folder;
//   - the process entry, which prepares the UI thread with startUiThread
//     (host/browser_host.h), then runs the shell, main() (main/main.h),
//     and returns 0.
// The unit tests build a platform of their own, an engine in memory
// (tests/unit/fake_platform.*), and the native tree one more, from its
// folder alone, whose own test checks that nothing here names it.
//
// One layer: the core and the bridge call the platform's window through
// PlatformWindow's virtual functions, and the platform calls the core
// through PlatformEvents', with nothing in between.
//
// Threads: everything here is called on the UI thread, except
// PlatformWindow::wake.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "bridge/bridge.h"
#include "host/host_failure.h"
#include "host/host_options.h"

namespace mirovela {

// What the platform tells the core, each on the UI thread. The core
// implements it; the platform keeps the reference it was given.
class PlatformEvents {
 public:
  // A message from the page: its text (empty when it is not a string),
  // the address of the document that sent it (empty when unknown), that
  // document's number (as given to documentStarted; kGoneDocument for one
  // the platform knows is gone), and where the engine lets a message be
  // answered through itself, the answer (else empty: the reply is a
  // script, run through PlatformWindow::evaluate). The reply reaches the
  // page only while that document is the one shown.
  virtual void message(std::string_view text, bool isString, std::string_view sender,
                       DocumentNumber document, Bridge::Answer answer) = 0;
  // A new document is shown in the window (the engine committed a
  // navigation of the top frame; a navigation within the same document is
  // none): its number, which the platform gives each document once, in
  // increasing order from 1. Replies to the calls of any other document
  // are dropped from here on.
  virtual void documentStarted(DocumentNumber document) = 0;
  // The wake-up that PlatformWindow::wake asked for: the core runs its
  // queued work.
  virtual void woken() = 0;
  // A failure once createPlatformWindow has returned; the core carries out
  // its row of the failure table.
  virtual void failed(const HostFailure& failure) = 0;
  // The page policy's clipboard grant, by the requesting document's address.
  virtual bool mayReadClipboard(std::string_view address) = 0;
  // The document is gone with the engine's process that held it (the
  // page's or the whole browser's), before the platform brings it back:
  // the core drops the replies still queued for its calls, and those of
  // calls that come from it later, until the next documentStarted; and it
  // applies the crash-loop rule (host/crash_loop.h). False when the program gives up:
  // the failure table has carried out its row browserStopped, which ends
  // the process (where the platform's end returns, the platform then
  // brings nothing back).
  virtual bool browserEnded() = 0;

 protected:
  ~PlatformEvents() = default;
};

// What the core and the bridge ask of the platform's window once it and
// its engine exist. The platform implements it and keeps it until the
// process ends.
class PlatformWindow : public BridgePlatform {
 public:
  // Runs script at the start of every document created afterwards.
  void addDocumentScript(std::string_view script) override = 0;
  // Runs script in the current document; its value is not collected.
  void evaluate(std::string_view script) override = 0;
  // The echo of each page message, string messages only, after the
  // bridge has read it: part of the page's interface, which pages may
  // listen for (window.chrome.webview's message event on Windows). A
  // platform whose pages have no host-to-page channel drops it.
  void postWebMessage(std::string_view text) override = 0;
  // Makes the UI thread raise PlatformEvents::woken soon, from whichever
  // loop it is in. Any thread.
  void wake() override = 0;
  // The bridge's diagnostics go to the program's log.
  void log(std::string_view line) final { logLine(line); }

  // Starts loading address. A failure is not reported.
  virtual void navigate(std::string_view address) = 0;
  // Serves the window and the engine until the window is gone.
  virtual void run() = 0;
  // Asks the window to close, without waiting.
  virtual void close() = 0;

 protected:
  ~PlatformWindow() = default;
};

// Prepares the calling thread to be the UI thread, once, at process start.
Error prepareUiThread();

// Shows the window, starts the engine in it with the platform's transport
// script (window.external.invoke) as its first document script, and waits
// until it is ready; or the failure that kept it from being. The window
// lives until the process ends; events too.
Expected<PlatformWindow*, HostFailure> createPlatformWindow(const HostOptions& options,
                                                            PlatformEvents& events);

// The platform's start notice for a failure whose row shows one.
std::string platformNotice(const HostFailure& failure, std::string_view appName);

// A modal box with no owner: the text, the caption, one OK button.
void showNotice(std::string_view text, std::string_view caption);

// The platform's one end primitive: ends the process at once with status,
// tearing nothing down. Only the failure table (host/host_failure.h)
// calls it.
void endProcess(int status);

}  // namespace mirovela
