/*
 * Logs every notice, then blocks in a modal GTK box if a default display is open.
 */
#include "gtk/message_box_gtk.h"

#include <gtk/gtk.h>

#include <string>

#include "base/log.h"

namespace mirovela {

void showMessageBox(std::string_view text, std::string_view caption) {
  logLine(text);
  if (!gdk_display_get_default()) return;
  // A string_view need not end in NUL, as GTK's C strings must, hence the copies.
  const std::string body(text);
  const std::string title(caption);
  // "%s": the text is never read as a format.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  // Runs a nested main loop, so timers and idle work can run before this returns.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace mirovela
