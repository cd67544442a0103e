// What keeps the application on screen in the Linux program when its page
// goes away: a web process that crashed or passed its memory limit brings
// the start address back (the host core's crash-loop rule may give up
// instead), a failed load of an application page shows our own French
// page instead of the engine's one English line, and a load that failed
// for a network reason is made again once GNetworkMonitor reports the
// Internet back, or, while it says the Internet is there but the
// application cannot be reached, after a delay that grows (host/reconnect.h).
//
// Linux only. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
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
  static void onConnectivity(GObject*, GParamSpec*, gpointer self);
  static gboolean onRetry(gpointer self);
  static void onViewGone(GtkWidget*, gpointer self);
  void networkReported();
  // Carries out what the reconnect rule asks once a load has ended.
  void step(ReconnectStep next);
  void loadAgain(const char* why);

 public:
  // Only full connectivity is the Internet (GLib's LOCAL, LIMITED and PORTAL
  // are not).
  static bool hasInternet(GNetworkConnectivity connectivity);
  // A retry's delay as the program waits it (shortened for the tests only).
  static std::chrono::milliseconds retryDelay(std::chrono::milliseconds delay);

 private:
  WebKitWebView* view_;
  std::string name_;
  std::string homeDomain_;
  Hooks hooks_;
  std::string start_;
  std::string failed_;           // the address whose load failed last
  bool offlinePageDue_ = false;  // the next commit is our own page's
  Reconnect reconnect_;
  bool internet_ = true;  // as last reported
  guint retry_ = 0;       // the pending retry's source, if any
};

}  // namespace mirovela
