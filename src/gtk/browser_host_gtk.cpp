// The GTK/WebKitGTK platform window (browser_host_gtk.h): a GTK 3 top-level window
// with a WebKitGTK view in it, the GLib main loop, and the WebKitGTK half
// of the bridge's transport.
//
// Everything here runs on the UI thread (the one that called
// prepareUiThread) except the wake-up.
#include "gtk/browser_host_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/guarded.h"
#include "base/log.h"
#include "base/until_process_end.h"
#include "gtk/busy_page_gtk.h"
#include "gtk/downloads_gtk.h"
#include "gtk/engine_notice.h"
#include "gtk/owners_gtk.h"
#include "gtk/message_box_gtk.h"
#include "gtk/new_window_gtk.h"
#include "gtk/page_watch_gtk.h"
#include "gtk/xdg_folder_gtk.h"
#include "gtk/page_keeper_gtk.h"
#include "host/icon_images.h"
#include "host/window_layout.h"
#include "main/settings.h"

namespace mirovela {
namespace {

// The script message handler that carries the page's call records, and
// the script world it lives in. WebKitGTK gives a handler to every frame of
// the page in its world, so in the page's own world a foreign frame inside
// an application page could post records that would then be judged by the
// top document's address. In a world of our own the page's scripts, the
// top document's and every frame's, cannot reach it at all.
constexpr char kHandlerName[] = "mirovela";
constexpr char kWorldName[] = "mirovela";

// The transport of this platform: the same window.external.invoke as on
// Windows, in the page's world of the top document only. It fires the
// record's text at the top document as an event; only the top document's
// own scripts can, since a frame from elsewhere cannot reach it. The reply
// comes back the same way, as an event whose detail is the bridge's reply
// message (the arguments of window._rpc.settle as a JSON list: only a text
// crosses from our world into the page's), and settles the call through
// the binding stubs' window._rpc.settle, as the reply script does on
// Windows. The page could replace dispatchEvent, addEventListener,
// CustomEvent, initCustomEvent or JSON.parse afterwards: they are taken
// before any of its scripts runs.
//
// Each side fires one event object of its own again and again, given the
// text with initCustomEvent just before and none just after: the engine
// then keeps its wrapper in each world instead of making two new ones per
// call, the most costly part of crossing worlds. initCustomEvent stores
// the detail without telling the engine's collector, so the event carries
// the text only while the caller's frame holds it, and none after. Should
// a dispatch ever begin inside another (the object is then still being
// dispatched, and initCustomEvent would leave it unchanged), a new event
// carries the text instead.
constexpr std::string_view kGtkTransportScript =
    "(()=>{const d=document,T=EventTarget.prototype,f=T.dispatchEvent,E=CustomEvent,"
    "i=E.prototype.initCustomEvent,P=JSON.parse,k=\"mirovela:call\",c=new E(k);let b=false;"
    "window.external={invoke:s=>{if(b){f.call(d,new E(k,{detail:s}));return}b=true;"
    "try{i.call(c,k,false,false,s);f.call(d,c)}finally{i.call(c,k,false,false,null);b=false}}};"
    "T.addEventListener.call(d,\"mirovela:reply\",e=>{const r=P(e.detail);"
    "window._rpc.settle(r[0],r[1],r[2])})})()";

// Our world's half, in the top document only: it listens where the event
// passes first (the window, while capturing) and hands the text to the
// handler, whose answer it fires back at the document for the page's
// half, the same way. An event's detail crosses worlds when it is a
// string; anything else goes on as null, which the bridge refuses as it
// refused non-text messages before.
constexpr char kForwardScript[] =
    "(()=>{const h=window.webkit.messageHandlers.mirovela,d=document,"
    "f=EventTarget.prototype.dispatchEvent,E=CustomEvent,i=E.prototype.initCustomEvent,"
    "k=\"mirovela:reply\",c=new E(k);let b=false;"
    "const a=r=>{if(typeof r!==\"string\")return;if(b){f.call(d,new E(k,{detail:r}));return}"
    "b=true;try{i.call(c,k,false,false,r);f.call(d,c)}finally{i.call(c,k,false,false,null);b=false}"
    "},"
    "n=()=>{};"
    "window.addEventListener(\"mirovela:call\",e=>{e.stopImmediatePropagation();"
    "const x=e.detail;h.postMessage(typeof x===\"string\"?x:null).then(a,n)},true)})()";

// A message's reply, held until the bridge answers the call; given back
// unanswered when the record was unreadable (the page's promise then
// fails, and nothing waits on it).
struct PendingReply {
  ScriptMessageReplyPtr reply;
  GObjectPtr<JSCValue> message;  // keeps its context for the answer
  PendingReply(WebKitScriptMessageReply* r, JSCValue* m)
      : reply(webkit_script_message_reply_ref(r)), message(retain(m)) {}
};

// The engine's helper programs; WebKitGTK ends the whole process when it
// cannot start one, so their presence is checked before the engine starts.
const char* const kEnginePrograms[] = {"WebKitNetworkProcess", "WebKitWebProcess"};

std::string missingEngineProgram() {
  for (const char* name : kEnginePrograms) {
    GCharPtr path(g_build_filename(MIROVELA_WEBKIT_EXEC_DIR, name, nullptr));
    if (!g_file_test(path.get(), G_FILE_TEST_IS_REGULAR) ||
        !g_file_test(path.get(), G_FILE_TEST_IS_EXECUTABLE))
      return path.get();
  }
  return {};
}

const char* terminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated";
  }
  return "ended";
}

// The platform's window (host/platform.h). The window, the view and the
// handlers point at this until the process ends.
struct GtkPlatform final : PlatformWindow {
  explicit GtkPlatform(PlatformEvents& e) : events(e) {}
  PlatformEvents& events;
  GtkWidget* window = nullptr;    // owned by GTK until destroyed
  WebKitWebView* view = nullptr;  // owned by the window
  GObjectPtr<WebKitWebsiteDataManager> data;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  std::string title;
  // The address of the document in the window, as of its last committed
  // load. Only the top document can post to the handler (see kWorldName),
  // and the engine reports a commit and the messages of the documents
  // before and after it in the order they happened, so a message is judged
  // by the document that sent it, not by one that is still loading.
  std::string document;
  // That document's number, counted at each commit: the answer through
  // WebKitScriptMessageReply belongs to its page's context already, but a
  // queued one must still not be answered once the next document is shown.
  DocumentNumber shown = 0;
  bool windowGone = false;
  std::atomic<bool> wakePending{false};
  std::unique_ptr<PageWatch> page;
  std::unique_ptr<Downloads> downloads;
  std::unique_ptr<PageKeeper> keeper;
  std::unique_ptr<BusyPageWatch> busy;
  WebKitWebProcessTerminationReason ending = WEBKIT_WEB_PROCESS_CRASHED;

  void drain();

  // PlatformWindow.
  void addDocumentScript(std::string_view script) override;
  void evaluate(std::string_view script) override;
  // Nothing in the page listens for the echo of a message on this
  // platform, which has no host-to-page message channel: it is dropped.
  void postWebMessage(std::string_view) override {}
  void wake() override;
  void navigate(std::string_view address) override;
  void run() override {
    if (!windowGone) gtk_main();
  }
  void close() override {
    if (!windowGone) gtk_window_close(GTK_WINDOW(window));
  }

  static gboolean onWake(gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean onStopped(gpointer self);
};

void GtkPlatform::wake() {
  // One pending wake-up at a time, however many threads dispatch: the one
  // source drains all that was queued before it runs.
  // Always a source of its own, never a direct call: on the UI thread
  // g_main_context_invoke would run the work inside dispatch itself. Above
  // the default priority, so that replies reach the page before the next
  // batch of the engine's own events is served.
  if (wakePending.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_HIGH, &GtkPlatform::onWake, this, nullptr);
}

gboolean GtkPlatform::onWake(gpointer self) {
  static_cast<GtkPlatform*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void GtkPlatform::drain() {
  // Cleared before the queue is taken, so work queued meanwhile wakes again.
  wakePending.store(false);
  if (windowGone) return;
  events.woken();
}

void GtkPlatform::addDocumentScript(std::string_view script) {
  if (script.find('\0') != std::string_view::npos) {
    logLine("cannot add document script: it holds a NUL character");
    return;
  }
  const std::string source(script);
  UserScriptPtr user(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                            nullptr));
  webkit_user_content_manager_add_script(content.get(), user.get());
}

void GtkPlatform::navigate(std::string_view address) {
  if (windowGone || address.find('\0') != std::string_view::npos) return;
  keeper->setStartAddress(address);
  webkit_web_view_load_uri(view, std::string(address).c_str());
}

void GtkPlatform::evaluate(std::string_view script) {
  if (windowGone) return;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkPlatform::onDestroy(GtkWidget*, gpointer self) {
  auto* host = static_cast<GtkPlatform*>(self);
  host->windowGone = true;
  host->view = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean GtkPlatform::onMessage(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* host = static_cast<GtkPlatform*>(self);
  // The work this call queues (its answer first) is served right below,
  // so it needs no wake-up source of its own: holding the pending mark
  // until then keeps the bridge from adding one, which would only cost a
  // turn of the main loop that finds nothing. Work queued from elsewhere
  // meanwhile is served by the same drain, or wakes again after it.
  host->wakePending.store(true);
  guarded("script message", [&] {
    const bool isString = value && jsc_value_is_string(value);
    GCharPtr chars(isString ? jsc_value_to_string(value) : nullptr);
    const std::string_view text = chars ? std::string_view(chars.get()) : std::string_view();
    auto pending = std::make_shared<PendingReply>(reply, value);
    Bridge::Answer answer = [host, pending](const std::string& reply) {
      if (host->windowGone) return;
      GObjectPtr<JSCValue> answerValue =
          adopt(jsc_value_new_string(jsc_value_get_context(pending->message.get()), reply.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), answerValue.get());
    };
    host->events.message(text, isString, host->document, host->shown, std::move(answer));
  });
  // The answer is queued behind whatever the call dispatched; serve the
  // queue now, as a wake-up would first thing, so the reply does not wait
  // a turn of the main loop. This also clears the pending mark set above.
  guarded("script message", [&] { host->drain(); });
  // The reply is ours, answered (or given back) once the bridge is done.
  return TRUE;
}

void GtkPlatform::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("load", [&] {
    auto* host = static_cast<GtkPlatform*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    host->document = uri ? uri : "";
    host->events.documentStarted(++host->shown);
  });
}

gboolean GtkPlatform::onPermission(WebKitWebView*, WebKitPermissionRequest* request,
                                   gpointer self) {
  auto* host = static_cast<GtkPlatform*>(self);
  bool allow = false;
  guarded("permission request", [&] {
    // The request does not say which frame made it (page_watch_gtk.h).
    allow = WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) &&
            host->events.mayReadClipboard(host->document) &&
            host->page->mayBeTopDocumentsClipboardRead();
  });
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean GtkPlatform::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
  return TRUE;  // no menu at all
}

void GtkPlatform::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  guarded("web process", [&] {
    auto* host = static_cast<GtkPlatform*>(self);
    if (host->windowGone) return;
    logLine(std::string("the web process ") + terminationText(reason));
    // An ending the program asked for is no failure to report.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Not from inside the view's own signal: the page comes back from a
    // load of its own, or a box is shown.
    host->ending = reason;
    g_idle_add(&GtkPlatform::onStopped, host);
  });
}

gboolean GtkPlatform::onStopped(gpointer self) {
  guarded("web process", [&] {
    auto* host = static_cast<GtkPlatform*>(self);
    if (host->windowGone) return;
    host->busy->webProcessEnded();
    host->keeper->onWebProcessEnded(host->ending);
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

Error prepareUiThread() {
  dropRelativeXdgVariables();
  // Without a display there is no window to show a notice in either.
  if (!gtk_init_check(nullptr, nullptr)) return Error::make("cannot open the display");
  return {};
}

std::string platformNotice(const HostFailure& failure, std::string_view appName) {
  // The engine's own notice is for its programs being missing; no other
  // failure speaks of reinstalling, or of WebView2.
  return linuxStartNotice(failure, appName);
}

void showNotice(std::string_view text, std::string_view caption) { showMessageBox(text, caption); }

void endProcess(int status) { std::_Exit(status); }

Expected<PlatformWindow*, HostFailure> createPlatformWindow(const HostOptions& options,
                                                            PlatformEvents& events) {
  // Lives until the process ends, with the pieces it owns (the page watch,
  // the downloads, the page keeper): so every signal of the window, the
  // view, the content manager and the network monitor is connected with a
  // raw pointer to it or to one of them (g_signal_connect), none of which
  // is a GObject that g_signal_connect_object could watch, and none of
  // which can go before the objects that signal.
  GtkPlatform& host = *UntilProcessEnd<GtkPlatform>::make(events).get();
  host.title = options.title;

  if (const std::string missing = missingEngineProgram(); !missing.empty())
    return HostFailure{HostStep::engineMissing,
                       Error::make("the browser engine is missing " + missing), missing};

  // The profile (main/system.h's userDataFolder) keeps cookies and storage
  // from one run to the next; the cache lives apart, under the user's cache
  // folder.
  const std::string& folder = options.userDataFolder;
  // What support asks first: which program, on which engine, with which
  // profile.
  logLine("starting " + options.title + " " + std::string(appVersion) + " on WebKitGTK " +
          std::to_string(webkit_get_major_version()) + "." +
          std::to_string(webkit_get_minor_version()) + "." +
          std::to_string(webkit_get_micro_version()) + ", profile folder " +
          (folder.empty() ? std::string("(none)") : folder));
  GCharPtr base(g_path_get_basename(folder.c_str()));
  GCharPtr cache(
      g_build_filename(xdgFolder("XDG_CACHE_HOME", ".cache").c_str(), base.get(), nullptr));
  g_mkdir_with_parents(folder.c_str(), 0700);
  g_mkdir_with_parents(cache.get(), 0700);
  host.data = adopt(webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                                    "base-cache-directory", cache.get(), nullptr));
  // Without a file of their own, cookies live in memory only.
  GCharPtr cookies(g_build_filename(folder.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(host.data.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  host.context = adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", host.data.get(), nullptr)));

  host.content = adopt(webkit_user_content_manager_new());
  g_signal_connect(host.content.get(), "script-message-with-reply-received::mirovela",
                   G_CALLBACK(&GtkPlatform::onMessage), &host);
  // The handler answers each message through the message itself, so a
  // reply costs no script of its own for the engine to compile.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          host.content.get(), kHandlerName, kWorldName)) {
    return HostFailure{
        HostStep::transport, Error::make("cannot register the script message handler"), {}};
  }
  // The top document only: a frame's own document is one its scripts can
  // fire events at, and what it sent would be judged by the top
  // document's address.
  UserScriptPtr forward(webkit_user_script_new_for_world(
      kForwardScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorldName, nullptr, nullptr));
  webkit_user_content_manager_add_script(host.content.get(), forward.get());

  GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options.developerFeatures);
  // A page's window.open without the user's gesture (the application's own
  // after a fetch, say) reaches the new-window handler, which decides
  // (new_window_gtk.h), instead of the engine dropping it unseen.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(host.window), options.title.c_str());
  GList* icons = nullptr;
  if (options.icon) {
    for (const IconImage& image : iconImages()) {
      GObjectPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
      if (!loader || !gdk_pixbuf_loader_write(loader.get(), image.png, image.pngSize, nullptr) ||
          !gdk_pixbuf_loader_close(loader.get(), nullptr))
        continue;
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    }
  }
  if (icons) {
    gtk_window_set_icon_list(GTK_WINDOW(host.window), icons);
    gtk_window_set_default_icon_list(icons);  // the notices' boxes too
    g_list_free_full(icons, g_object_unref);
  }

  GdkRectangle screen{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle work{0, 0, 0, 0};
  if (monitor) {
    gdk_monitor_get_geometry(monitor, &screen);
    gdk_monitor_get_workarea(monitor, &work);
  }
  WindowPlacement place = placeWindow(options, screen.width, screen.height);
  // Centred on a screen smaller than the window, its title bar would start
  // above the screen, out of reach: kept inside the work area (the monitor
  // less the desktop's panels), shrunk only as far as it must be.
  place.x += screen.x;
  place.y += screen.y;
  place = fitIntoWorkArea(place, {work.x, work.y, work.x + work.width, work.y + work.height});
  gtk_window_set_default_size(GTK_WINDOW(host.window), place.width, place.height);
  if (!place.systemPosition) gtk_window_move(GTK_WINDOW(host.window), place.x, place.y);
  g_signal_connect(host.window, "destroy", G_CALLBACK(&GtkPlatform::onDestroy), &host);

  host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context.get(),
                                           "user-content-manager", host.content.get(), "settings",
                                           settings.get(), nullptr));
  g_signal_connect(host.view, "load-changed", G_CALLBACK(&GtkPlatform::onLoadChanged), &host);
  g_signal_connect(host.view, "permission-request", G_CALLBACK(&GtkPlatform::onPermission), &host);
  g_signal_connect(host.view, "context-menu", G_CALLBACK(&GtkPlatform::onContextMenu), &host);
  g_signal_connect(host.view, "web-process-terminated",
                   G_CALLBACK(&GtkPlatform::onWebProcessTerminated), &host);
  host.page = PageWatch::attach(host.view, host.content.get(), kWorldName);
  if (!host.page) {
    return HostFailure{
        HostStep::transport, Error::make("cannot register the frame watch's message handler"), {}};
  }
  host.downloads = Downloads::attach(host.view, host.context.get(), *host.page,
                                     {options.title, options.homeDomain, GTK_WINDOW(host.window)});
  host.keeper = std::make_unique<PageKeeper>(
      host.view, options.title, options.homeDomain,
      PageKeeper::Hooks{[&host] { return host.events.browserEnded(); }});
  host.busy = std::make_unique<BusyPageWatch>(host.view, GTK_WINDOW(host.window), options.title);
  handleNewWindowRequests(host.view, options.homeDomain);
  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
  gtk_widget_show_all(host.window);
  if (options.focusBrowserOnActivate) gtk_widget_grab_focus(GTK_WIDGET(host.view));

  host.addDocumentScript(kGtkTransportScript);

  return static_cast<PlatformWindow*>(&host);
}

}  // namespace mirovela
