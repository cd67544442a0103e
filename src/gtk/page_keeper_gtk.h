// What keeps the application on screen in the Linux program when its page
// goes away: a web process that crashed or passed its memory limit brings
// the start address back (the host core's crash-loop rule may give up
// instead), a failed load of an application page shows our own French
// page instead of the engine's one English line, and a load that failed
// for a network reason is made again once GNetworkMonitor reports the
// network back.
//
// Linux only. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "host/reconnect.h"

namespace mirovela {

class PageKeeper {
 public:
  struct Hooks {
    // The document is gone with its process (PlatformEvents::browserEnded):
    // false when the program gives up instead of bringing it back.
    std::function<bool()> browserEnded;
  };

  // Connects to view (which outlives nothing of this: both live until the
  // process ends) and to the default network monitor.
  PageKeeper(WebKitWebView* view, std::string name, std::string homeDomain, Hooks hooks);
  PageKeeper(const PageKeeper&) = delete;
  PageKeeper& operator=(const PageKeeper&) = delete;

  // The address the shell navigated to: what a crash brings back.
  void setStartAddress(std::string_view address) { start_ = address; }

  // The web process ended for reason.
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
  Reconnect reconnect_;
};

}  // namespace mirovela
