// The baseline for the Linux program's figures: the least a GTK and
// WebKitGTK program does to show a page in a window. It loads the address
// it is given and answers each message to the script message handler
// "bench" by reading its text and calling window.benchPong() in the page:
// the bare round trip of a script message and a script run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The message's text is read, as any receiver of a message must.
void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  g_free(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.benchPong()", -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bench");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(onMessage), view);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
