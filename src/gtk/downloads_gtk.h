// Downloads in the Linux program. The engine's own handling would let any
// frame save files without the user's doing, replace or delete files that
// are already there, and fall back to the home folder; here a download is
// saved only when the trusted top document started it (host/download_rules.h
// has the rule), into the user's download folder, under a free name, and
// the user is told where it went.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>

#include "gtk/page_watch_gtk.h"

namespace mirovela {

class Downloads {
 public:
  struct Options {
    std::string title;       // the program's name, for the notice
    std::string homeDomain;  // the application's domain
    GtkWindow* window;       // the notices' parent
  };

  // Handles every download of the context and the responses of the view
  // that the engine would turn into one. `page` outlives the result.
  static std::unique_ptr<Downloads> attach(WebKitWebView* view, WebKitWebContext* context,
                                           const PageWatch& page, Options options);

 private:
  Downloads(const PageWatch& page, Options options) : page_(page), options_(std::move(options)) {}
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);

  const PageWatch& page_;
  Options options_;
  // Addresses of top-frame responses handed to the engine as downloads,
  // until the download they start arrives.
  std::multiset<std::string> topNavigations_;
};

}  // namespace mirovela
