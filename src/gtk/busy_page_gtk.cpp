#include "gtk/busy_page_gtk.h"

#include <utility>

#include "base/guarded.h"
#include "base/log.h"

namespace mirovela {
namespace {

// WebKitGTK reports a change of state, once, where the rule expects the
// browser's report again and again while the page stays busy: the watch
// repeats it on this beat from the first report until the page answers.
constexpr guint kBeatMs = 1000;

}  // namespace

BusyPageWatch::BusyPageWatch(WebKitWebView* view, GtkWindow* window, std::string title)
    : view_(view),
      window_(window),
      title_(std::move(title)),
      busy_(BusyPage::Times{std::chrono::seconds(10), std::chrono::milliseconds(kBeatMs),
                            std::chrono::seconds(3)}) {
  g_signal_connect(view_, "notify::is-web-process-responsive",
                   G_CALLBACK(&BusyPageWatch::onResponsive), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&BusyPageWatch::onLoadChanged), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(&BusyPageWatch::onViewGone), this);
}

void BusyPageWatch::onViewGone(GtkWidget*, gpointer self) {
  auto* watch = static_cast<BusyPageWatch*>(self);
  if (watch->tick_) g_source_remove(watch->tick_);
  watch->tick_ = 0;
  watch->view_ = nullptr;
  watch->question_ = nullptr;  // destroyed with its parent
}

void BusyPageWatch::onResponsive(GObject*, GParamSpec*, gpointer self) {
  guarded("busy page", [&] {
    auto* watch = static_cast<BusyPageWatch*>(self);
    if (webkit_web_view_get_is_web_process_responsive(watch->view_)) {
      if (watch->tick_ || watch->question_) logLine("the page answers again");
      watch->spellOver();
      return;
    }
    if (watch->tick_) return;
    logLine("the page does not answer");
    if (watch->busy_.unresponsive(BusyPage::Clock::now())) watch->ask();
    watch->tick_ = g_timeout_add(kBeatMs, &BusyPageWatch::onTick, watch);
  });
}

gboolean BusyPageWatch::onTick(gpointer self) {
  auto* watch = static_cast<BusyPageWatch*>(self);
  gboolean again = G_SOURCE_CONTINUE;
  guarded("busy page", [&] {
    if (webkit_web_view_get_is_web_process_responsive(watch->view_)) {
      watch->tick_ = 0;
      again = G_SOURCE_REMOVE;
      watch->spellOver();
      return;
    }
    if (watch->busy_.unresponsive(BusyPage::Clock::now())) watch->ask();
  });
  return again;
}

void BusyPageWatch::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("busy page", [&] { static_cast<BusyPageWatch*>(self)->busy_.newDocument(); });
}

void BusyPageWatch::webProcessEnded() {
  if (view_) spellOver();
}

void BusyPageWatch::spellOver() {
  if (tick_) g_source_remove(tick_);
  tick_ = 0;
  busy_.responsive();
  // The page answered before the user did: as if they had chosen to wait.
  closeQuestion();
}

void BusyPageWatch::ask() {
  if (question_) return;
  logLine("the page has not answered for a while: asking whether to wait or reload");
  const BusyQuestion question = busyPageQuestion();
  question_ = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(question_), title_.c_str());
  // Response ids are the buttons' numbers as busyAnswerForButton reads them.
  GtkWidget* wait = gtk_dialog_add_button(GTK_DIALOG(question_), question.waitButton.c_str(), 0);
  gtk_dialog_add_button(GTK_DIALOG(question_), question.reloadButton.c_str(), 1);
  gtk_dialog_set_default_response(GTK_DIALOG(question_), 0);
  g_signal_connect(question_, "response", G_CALLBACK(&BusyPageWatch::onAnswer), this);
  gtk_widget_show_all(question_);
  // Waiting does no harm: a key pressed in passing waits.
  gtk_widget_grab_focus(wait);
}

void BusyPageWatch::closeQuestion() {
  if (!question_) return;
  GtkWidget* question = question_;
  question_ = nullptr;
  gtk_widget_destroy(question);
}

void BusyPageWatch::onAnswer(GtkDialog*, gint response, gpointer self) {
  guarded("busy page", [&] {
    auto* watch = static_cast<BusyPageWatch*>(self);
    if (!watch->question_) return;  // closed by the page answering
    watch->closeQuestion();
    if (busyAnswerForButton(response) == BusyAnswer::wait) {
      logLine("the user waits for the page");
      return;
    }
    watch->reload();
  });
}

void BusyPageWatch::reload() {
  logLine("the user asked to reload the page that does not answer");
  if (tick_) g_source_remove(tick_);
  tick_ = 0;
  busy_.responsive();
  // A reload is a message to the web process, which a page stuck in its
  // script would never read: the process goes (an ending the program asks
  // for, which is no failure and no crash) and the page comes back in a
  // new one.
  webkit_web_view_terminate_web_process(view_);
  webkit_web_view_reload(view_);
}

}  // namespace mirovela
