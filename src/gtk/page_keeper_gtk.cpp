#include "gtk/page_keeper_gtk.h"

#include <gio/gio.h>

#include <utility>

#include "base/address.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/logged_address.h"
#include "host/offline_page.h"

namespace mirovela {
namespace {

// Failures that are not the network's: a load that another replaced or
// the program stopped, one that turned into a download, or content the
// engine will not show. A new network would not mend them, and the first
// two are no failure the user should see.
bool isQuietFailure(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

bool isNetworkFailure(const GError* error) {
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR) return false;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST))
    return false;
  return true;  // transport, name resolution, TLS, connection refused or reset, time-outs
}

}  // namespace

PageKeeper::PageKeeper(WebKitWebView* view, std::string name, std::string homeDomain, Hooks hooks)
    : view_(view),
      name_(std::move(name)),
      homeDomain_(std::move(homeDomain)),
      hooks_(std::move(hooks)) {
  g_signal_connect(view_, "load-failed", G_CALLBACK(&PageKeeper::onLoadFailed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageKeeper::onLoadChanged), this);
  g_signal_connect(g_network_monitor_get_default(), "network-changed",
                   G_CALLBACK(&PageKeeper::onNetworkChanged), this);
}

void PageKeeper::onWebProcessEnded(WebKitWebProcessTerminationReason reason) {
  // An ending the program asked for is no failure.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!hooks_.browserEnded() || start_.empty()) return;
  logLine("loading " + loggedAddress(start_) + " again");
  webkit_web_view_load_uri(view_, start_.c_str());
}

gboolean PageKeeper::onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer self) {
  gboolean handled = FALSE;
  guarded("load failure", [&] {
    auto* keeper = static_cast<PageKeeper*>(self);
    if (!uri || !error || isQuietFailure(error)) return;
    // Only the application's own pages get our page; anything else keeps
    // the engine's way of failing.
    if (!isInternalAddress(uri, keeper->homeDomain_)) {
      logLine("another site's page failed to load, the engine shows its own page: " +
              loggedAddress(uri));
      return;
    }
    const bool network = isNetworkFailure(error);
    logLine("cannot load " + loggedAddress(uri) + ": " + (error->message ? error->message : "") +
            (network ? " (waiting for the network)" : ""));
    keeper->failed_ = uri;
    keeper->reconnect_.loadEnded(network);
    keeper->offlinePageDue_ = true;
    const std::string page = offlinePage(keeper->name_, uri);
    // Shown under the failed address, so that "Réessayer" (a reload) and
    // the document scripts treat it as the application's page.
    webkit_web_view_load_alternate_html(view, page.c_str(), uri, nullptr);
    handled = TRUE;
  });
  return handled;
}

void PageKeeper::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* keeper = static_cast<PageKeeper*>(self);
  if (keeper->offlinePageDue_) {
    keeper->offlinePageDue_ = false;  // our own page: still failed
    return;
  }
  keeper->reconnect_.loadEnded(false);
}

void PageKeeper::onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer self) {
  guarded("network change", [&] {
    auto* keeper = static_cast<PageKeeper*>(self);
    if (!keeper->reconnect_.networkReported(available) || keeper->failed_.empty()) return;
    logLine("the network is back: loading " + loggedAddress(keeper->failed_) + " again");
    webkit_web_view_load_uri(keeper->view_, keeper->failed_.c_str());
  });
}

}  // namespace mirovela
