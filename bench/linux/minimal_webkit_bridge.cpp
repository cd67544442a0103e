// The fair baseline for the Linux program's round trip: the minimal GTK and
// WebKitGTK program (minimal_webkit.cpp) with the mandatory work of a
// bridge and nothing of the program's own. The page's record crosses into
// an isolated script world as an event, reaches a script message handler
// registered with a reply in that world, is read as JSON (nlohmann/json,
// as the program reads it), and the answer, [id, "reject", text] in JSON,
// goes back as the message's reply, crosses back as an event and settles
// the page's promise: the same path the program's calls take, with no
// binding table, no checks and no work queue.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr char kWorld[] = "bench";

// The page's half, in its own world: window.external.invoke(text) fires the
// text at the document; the answer's event settles window._rpc[id].
constexpr char kPageScript[] =
    "(()=>{const d=document,E=CustomEvent;"
    "window.external={invoke:s=>d.dispatchEvent(new E('bench:call',{detail:s}))};"
    "d.addEventListener('bench:reply',e=>{const r=JSON.parse(e.detail),w=window._rpc;"
    "w[r[0]][r[1]](r[2]);w[r[0]]=undefined})})()";

// The isolated world's half: hands the text to the handler and fires its
// answer back at the document.
constexpr char kWorldScript[] =
    "(()=>{const h=window.webkit.messageHandlers.bench,d=document;"
    "window.addEventListener('bench:call',e=>{e.stopImmediatePropagation();"
    "h.postMessage(e.detail).then(r=>d.dispatchEvent(new CustomEvent('bench:reply',{detail:r})),"
    "()=>{})},true)})()";

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer) {
  char* text = jsc_value_to_string(message);
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  const nlohmann::json answer = {record.is_object() ? record.value("id", 0) : 0, "reject",
                                 "refused"};
  const std::string answerText = answer.dump();
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answerText.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void addScript(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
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
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(onMessage),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", kWorld);
  addScript(content, kPageScript, nullptr);
  addScript(content, kWorldScript, kWorld);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
