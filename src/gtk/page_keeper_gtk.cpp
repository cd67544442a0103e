#include "gtk/page_keeper_gtk.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>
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
  g_signal_connect(view_, "destroy", G_CALLBACK(&PageKeeper::onViewGone), this);
  // The Internet counts, not a network alone: a local network comes up
  // before the route beyond it, and a captive portal's answers are not the
  // application's. GLib tells connectivity apart from availability; its
  // "network-changed" comes for every change of route, "notify::connectivity"
  // for the step that matters here.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  internet_ = hasInternet(g_network_monitor_get_connectivity(monitor));
  // Without the Internet at start, the first load's failure waits for it.
  if (!internet_) (void)reconnect_.networkReported(false);
  g_signal_connect(monitor, "notify::connectivity", G_CALLBACK(&PageKeeper::onConnectivity), this);
  g_signal_connect(monitor, "network-changed", G_CALLBACK(&PageKeeper::onNetworkChanged), this);
}

bool PageKeeper::hasInternet(GNetworkConnectivity connectivity) {
  return connectivity == G_NETWORK_CONNECTIVITY_FULL;
}

std::chrono::milliseconds PageKeeper::retryDelay(std::chrono::milliseconds delay) {
  // The end-to-end tests cannot wait 30 s and more for each retry: they
  // divide the delays (MIROVELA_TEST_RETRY_DIVISOR, 1 to 1000); a shipped
  // program started without it waits the whole delay.
  static const long divisor = [] {
    const char* text = g_getenv("MIROVELA_TEST_RETRY_DIVISOR");
    if (!text) return 1L;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end && *end == '\0' && value >= 1 && value <= 1000 ? value : 1L;
  }();
  return delay / divisor;
}

void PageKeeper::onWebProcessEnded(WebKitWebProcessTerminationReason reason) {
  // An ending the program asked for is no failure.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!hooks_.browserEnded() || start_.empty() || !view_) return;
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
    keeper->step(keeper->reconnect_.loaded(network));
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
  guarded("load", [&] { keeper->step(keeper->reconnect_.loaded(false)); });
}

void PageKeeper::step(ReconnectStep next) {
  if (retry_) g_source_remove(retry_);
  retry_ = 0;
  switch (next.kind) {
    case ReconnectStep::Kind::none:
    case ReconnectStep::Kind::waitForNetwork:
      return;
    case ReconnectStep::Kind::reloadNow:
      loadAgain("the network came back meanwhile: loading ");
      return;
    case ReconnectStep::Kind::retryAfter: {
      const auto delay = retryDelay(next.delay);
      logLine("the network is up but the application cannot be reached: trying again in " +
              std::to_string(delay.count()) + " ms");
      retry_ = g_timeout_add(static_cast<guint>(delay.count()), &PageKeeper::onRetry, this);
      return;
    }
  }
}

void PageKeeper::onViewGone(GtkWidget*, gpointer self) {
  auto* keeper = static_cast<PageKeeper*>(self);
  if (keeper->retry_) g_source_remove(keeper->retry_);
  keeper->retry_ = 0;
  keeper->view_ = nullptr;
}

void PageKeeper::loadAgain(const char* why) {
  if (failed_.empty() || !view_) return;
  logLine(why + loggedAddress(failed_) + " again");
  webkit_web_view_load_uri(view_, failed_.c_str());
}

gboolean PageKeeper::onRetry(gpointer self) {
  guarded("retry", [&] {
    auto* keeper = static_cast<PageKeeper*>(self);
    keeper->retry_ = 0;
    if (keeper->reconnect_.retryDue()) keeper->loadAgain("trying ");
  });
  return G_SOURCE_REMOVE;
}

void PageKeeper::networkReported() {
  const bool internet =
      hasInternet(g_network_monitor_get_connectivity(g_network_monitor_get_default()));
  // GLib repeats its report for every change of route; a step that leaves
  // the Internet as it was is no news.
  if (internet == internet_) return;
  internet_ = internet;
  if (!reconnect_.networkReported(internet)) return;
  if (retry_) g_source_remove(retry_);
  retry_ = 0;
  loadAgain("the network is back: loading ");
}

void PageKeeper::onNetworkChanged(GNetworkMonitor*, gboolean, gpointer self) {
  guarded("network change", [&] { static_cast<PageKeeper*>(self)->networkReported(); });
}

void PageKeeper::onConnectivity(GObject*, GParamSpec*, gpointer self) {
  guarded("network change", [&] { static_cast<PageKeeper*>(self)->networkReported(); });
}

}  // namespace mirovela
