// BrowserHost: the portable host core. One top-level window hosting the
// embedded browser, one per process, and the page bridge that lives in it.
//
// This header is the whole of what the shell sees of a host. The core
// owns what every platform shares (the bridge and its work queue, the page
// policy, the failure table, the document scripts) and drives a
// platform's window (host/platform.h) with the engine in it.
//
// Threads: every operation but dispatch is called on the UI thread, the
// thread that called create. dispatch may be called from any thread.
//
// Portable: no platform headers here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/until_process_end.h"
#include "bridge/bound_function.h"
#include "host/host_options.h"

namespace mirovela {

// Prepares the calling thread to be the UI thread; a failure is carried
// out by the failure table. Called once at process start, before
// BrowserHost::create, on the thread that will call it.
void startUiThread();

class BrowserHost {
 public:
  // Shows the window, starts the browser in it and waits until it is ready.
  // A failure, then or later, is carried out by the failure table
  // (host/host_failure.h), which ends the process; the error comes back
  // only where the platform's end returns. The host lives until the
  // process ends: work dispatched from other threads may still name it.
  static Expected<UntilProcessEnd<BrowserHost>> create(const HostOptions& options);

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

  // Serves the window, the browser and dispatched work until the window is
  // gone. Work still queued then is dropped.
  void run();

  // Asks the window to close, without waiting.
  void close();

  struct Impl;

 private:
  explicit BrowserHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirovela
