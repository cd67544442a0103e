// BrowserHost: one top-level window hosting the embedded browser, one per
// process, and the page bridge that lives in it.
//
// This header is the whole of what the shell sees of a host. Each platform
// supplies its own implementation in a file named for it
// (browser_host_win.cpp: Win32 and WebView2); the bridge itself is portable
// and knows nothing of the platform beneath it.
//
// Threads: every operation but dispatch is called on the UI thread, the
// thread that called create. dispatch may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge/bound_function.h"
#include "host/host_failure.h"
#include "host/host_options.h"

namespace mirovela {

// Prepares the calling thread to be the UI thread (a single-threaded COM
// apartment, for the whole run). Called once at process start, before
// BrowserHost::create, on the thread that will call it.
void prepareUiThread();

class BrowserHost {
 public:
  // Shows the window, starts the browser in it and waits until it is ready.
  // Returns null, after one log line, when the browser cannot be started
  // at all, and then tells failure (if given) which step failed and with
  // what code; failures the browser reports later end the process.
  static std::unique_ptr<BrowserHost> create(const HostOptions& options,
                                             StartFailure* failure = nullptr);

  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Makes fn callable from page script as window[name] in every document
  // created afterwards. Binding a name again replaces its function.
  Error bind(const std::string& name, BoundFunction fn);

  // Runs script at the start of every document created afterwards, before
  // the document's own scripts.
  void addDocumentScript(std::string_view script);

  // Starts loading address. A failure is not reported.
  void navigate(std::string_view address);

  // Runs script in the current document; its value is not collected.
  void evaluate(std::string_view script);

  // Queues work to run on the UI thread soon, from whichever message loop
  // it is in, a message box's or a menu's too. Any thread.
  void dispatch(std::function<void()> work);

  // Serves the window, the browser and dispatched work until the quit
  // message. Work still queued then is dropped.
  void run();

  // Asks the window to close, without waiting.
  void close();

  struct Impl;

 private:
  explicit BrowserHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirovela
