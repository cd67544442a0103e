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
                                           PageWatch& page, Options options);

  // A refused download is logged in full once per document; the ones after
  // it only count, and the count is logged every kRefusalsPerLine and when
  // the document ends, so that a page cannot fill the log.
  static constexpr int kRefusalsPerLine = 100;

 private:
  Downloads(PageWatch& page, Options options) : page_(page), options_(std::move(options)) {}
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onViewGone(WebKitWebView*, gpointer self);
  void refused(const std::string& what);
  void countRefusals();

  PageWatch& page_;
  Options options_;
  // Addresses of top-frame responses handed to the engine as downloads,
  // until the download they start arrives.
  std::multiset<std::string> topNavigations_;
  int refusals_ = 0;  // in the current document
  int refusalsLogged_ = 0;
};

}  // namespace mirovela
