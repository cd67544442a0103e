// The contract a platform edge fulfils: the little that the portable host
// core (BrowserHost, host/browser_host.cpp) needs of a window with a
// browser engine in it. Everything else (the bridge, the work queue, the
// page policy, the failure table, the document scripts) is the core's.
//
// A platform provides, in its own folder:
//   - the link-time functions below, in one file pair named for the
//     platform (win/browser_host_win.*, gtk/browser_host_gtk.*), whose
//     header lists them again with what is particular to that platform;
//   - launchExternal (main/opener.h), the opener's launcher;
//   - userDataFolder (main/system.h), where the browser profile lives;
//   - a platform.cmake that adds its sources to the build.
// The unit tests build a third edge, an engine in memory
// (tests/unit/fake_edge.*).
//
// Threads: everything here is called on the UI thread, except Edge::wake.
//
// Portable: no platform headers here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge/bridge.h"
#include "host/host_failure.h"
#include "host/host_options.h"

namespace mirovela {

// What the edge tells the core, each on the UI thread.
struct EdgeEvents {
  // A message from the page: its text (empty when it is not a string), the
  // address of the document that sent it (empty when unknown), and where
  // the engine lets a message be answered through itself, the answer
  // (else empty: the reply is a script, run through Edge::evaluate).
  std::function<void(std::string_view text, bool isString, std::string_view sender,
                     Bridge::Answer answer)>
      message;
  // The wake-up that wake asked for: the core runs its queued work.
  std::function<void()> woken;
  // A failure once create has returned; the core carries out its row.
  std::function<void(const HostFailure&)> failed;
  // The page policy's clipboard grant, by the requesting document's address.
  std::function<bool(std::string_view address)> mayReadClipboard;
  // The document is gone with the engine's process that held it (the
  // page's or the whole browser's), before the edge brings it back: the
  // core drops the replies still queued for its calls and applies the
  // crash-loop rule (host/crash_loop.h). False when the program gives up:
  // the failure table has carried out its row browserStopped, which ends
  // the process (where the platform's end returns, the edge then brings
  // nothing back).
  std::function<bool()> browserEnded;
};

// What the core asks of the edge, once the window and the engine exist.
struct Edge {
  std::function<void(std::string_view script)> addDocumentScript;
  std::function<void(std::string_view script)> evaluate;
  std::function<void(std::string_view address)> navigate;
  // The echo of a page message; empty where no page listens for one.
  std::function<void(std::string_view text)> postMessage;
  // Makes the UI thread raise EdgeEvents::woken soon, from whichever loop
  // it is in. Any thread.
  std::function<void()> wake;
  // Serves the window and the engine until the window is gone.
  std::function<void()> run;
  // Asks the window to close, without waiting.
  std::function<void()> close;
};

// Prepares the calling thread to be the UI thread, once, at process start.
Error prepareUiThread();

// Shows the window, starts the engine in it with the platform's transport
// script (window.external.invoke) as its first document script, and waits
// until it is ready; or the failure that kept it from being.
Expected<Edge, HostFailure> createEdge(const HostOptions& options, EdgeEvents events);

// The platform's notice for a failure whose row shows one.
std::string edgeNotice(const HostFailure& failure, std::string_view appName);

// A modal box with no owner: the text, the caption, one OK button.
void showNotice(std::string_view text, std::string_view caption);

// Ends the process at once with status, tearing nothing down.
void endProcess(int status);

}  // namespace mirovela
