// What keeps the application on screen in the Linux program when its page
// goes away: a web process that crashed or passed its memory limit brings
// the start address back (three ends within a minute give up with a
// notice and status 1), a failed load of an application page shows our
// own French page instead of the engine's one English line, and a load
// that failed for a network reason is made again once GNetworkMonitor
// reports the network back.
//
// Linux only. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "host/crash_loop.h"
#include "host/reconnect.h"

namespace mirovela {

class PageKeeper {
 public:
  struct Hooks {
    // Drops the replies still queued for the document that is gone.
    std::function<void()> dropPendingCalls;
    // Shows the notice that the browser stopped, then ends with status 1.
    std::function<void(const std::string& notice)> giveUp;
  };

  // Connects to view (which outlives nothing of this: both live until the
  // process ends) and to the default network monitor.
  PageKeeper(WebKitWebView* view, std::string name, std::string homeDomain, Hooks hooks);
  PageKeeper(const PageKeeper&) = delete;
  PageKeeper& operator=(const PageKeeper&) = delete;

  // The address the shell navigated to: what a crash brings back.
  void setStartAddress(std::string_view address) { start_ = address; }

  // The web process ended; false when the program asked for it and
  // nothing is to be done.
  void onWebProcessEnded(WebKitWebProcessTerminationReason reason);

 private:
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer self);

  WebKitWebView* view_;
  std::string name_;
  std::string homeDomain_;
  Hooks hooks_;
  std::string start_;
  std::string failed_;           // the address whose load failed last
  bool offlinePageDue_ = false;  // the next commit is our own page's
  CrashLoop crashes_;
  Reconnect reconnect_;
};

}  // namespace mirovela
