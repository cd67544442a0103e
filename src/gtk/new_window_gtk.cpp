#include "gtk/new_window_gtk.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"
#include "base/logged_address.h"
#include "base/until_process_end.h"
#include "host/new_window.h"
#include "main/external_address.h"
#include "main/opener.h"
#include "main/settings.h"

namespace mirovela {
namespace {

struct NewWindows {
  NewWindows(WebKitWebView* v, std::string domain) : view(v), homeDomain(std::move(domain)) {}
  WebKitWebView* view;
  std::string homeDomain;
};

// What to do once the engine has its answer: the page's script that asked
// is still inside window.open while the signal runs, so the load and the
// handler's start wait for the main loop.
struct Pending {
  NewWindows* windows;
  NewWindowAction action;
  std::string address;
};

gboolean carryOut(gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  guarded("new window", [&] {
    if (!pending->windows->view) return;  // the window closed meanwhile
    switch (pending->action) {
      case NewWindowAction::navigateHere:
        logLine("a page asked for a new window: opening " + loggedAddress(pending->address) +
                " in the window");
        webkit_web_view_load_uri(pending->windows->view, pending->address.c_str());
        return;
      case NewWindowAction::openExternally:
        // The opener checks the address again, as for the page's own call.
        if (Error e = openExternal(pending->address)) logLine(e.text());
        return;
      case NewWindowAction::refuse:
        return;
    }
  });
  return G_SOURCE_REMOVE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  guarded("new window", [&] {
    auto* windows = static_cast<NewWindows*>(data);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri ? uri : "";
    static const std::vector<std::string> allowed = schemeList(externalSchemes);
    const auto openerAccepts = [](std::string_view a) { return !checkExternalAddress(a, allowed); };
    NewWindowAction decision = decideNewWindow(address, windows->homeDomain, openerAccepts);
    // Only the logged form of the page's address reaches the log line.
    const std::string logged = address.empty() ? address : loggedAddress(address);
    // The engine lets a page ask without the user's gesture (the program
    // allows it, so that the application's own window.open after a fetch
    // still opens its page). Only the application's pages come in that
    // way: a handler of the system is started for a click or a key of the
    // user's, never at a page's whim (an advert's frame, say).
    const bool gesture = action && webkit_navigation_action_is_user_gesture(action);
    if (decision == NewWindowAction::openExternally && !gesture) {
      decision = NewWindowAction::refuse;
      logLine(newWindowRefusedLine(logged) + " (no gesture of the user's)");
    } else if (decision == NewWindowAction::refuse) {
      logLine(newWindowRefusedLine(logged));
    }
    if (decision == NewWindowAction::refuse) return;
    g_idle_add(&carryOut, new Pending{windows, decision, address});
  });
  return nullptr;  // never a window of the engine's own
}

void onViewGone(GtkWidget*, gpointer data) { static_cast<NewWindows*>(data)->view = nullptr; }

}  // namespace

void handleNewWindowRequests(WebKitWebView* view, std::string homeDomain) {
  // Lives until the process ends, as the view does: the signal holds a raw
  // pointer to it.
  NewWindows& windows = *UntilProcessEnd<NewWindows>::make(view, std::move(homeDomain)).get();
  g_signal_connect(view, "create", G_CALLBACK(&onCreate), &windows);
  g_signal_connect(view, "destroy", G_CALLBACK(&onViewGone), &windows);
}

}  // namespace mirovela
