// A page that stops answering for a while (its script in a long loop, a
// loaded machine): WebKitGTK's is-web-process-responsive goes false, and
// back to true once the page answers. That is no end of the page: nothing
// is reloaded and nothing counts towards the crash loop. Once the spell has
// lasted long enough (host/busy_page.h), the user is asked, in a box modal
// to the window that leaves the main loop running, whether to wait or to
// reload; the page reloads on that answer only. A page that answers again
// while the question is up closes it, as a "wait".
//
// Linux only. UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "host/busy_page.h"

namespace mirovela {

class BusyPageWatch {
 public:
  // Connects to view's responsiveness and loads; the box is modal to
  // window. All three live until the process ends, as this does.
  BusyPageWatch(WebKitWebView* view, GtkWindow* window, std::string title);
  BusyPageWatch(const BusyPageWatch&) = delete;
  BusyPageWatch& operator=(const BusyPageWatch&) = delete;

  // The web process ended: whatever spell was under way ends with it.
  void webProcessEnded();

 private:
  static void onResponsive(GObject*, GParamSpec*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onTick(gpointer self);
  static void onAnswer(GtkDialog* dialog, gint response, gpointer self);
  static void onViewGone(GtkWidget*, gpointer self);

  void spellOver();
  void ask();
  void closeQuestion();
  void reload();

  WebKitWebView* view_;
  GtkWindow* window_;
  std::string title_;
  BusyPage busy_;
  guint tick_ = 0;                 // feeds the rule while the page stays busy
  GtkWidget* question_ = nullptr;  // the box while it is up
};

}  // namespace mirovela
