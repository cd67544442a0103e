// BrowserHost on Linux: a GTK 3 top-level window with a WebKitGTK view in
// it, the GLib main loop, and the WebKitGTK half of the bridge.
//
// Everything here runs on the UI thread (the one that called
// prepareUiThread) except dispatch and the wake-up it calls.
#include "host/browser_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/guarded.h"
#include "base/log.h"
#include "bridge/bridge.h"
#include "host/engine_notice_gtk.h"
#include "host/gobject_ptr_gtk.h"
#include "host/icon_images.h"
#include "host/message_box_gtk.h"
#include "host/page_keeper_gtk.h"
#include "host/page_policy.h"
#include "host/window_layout.h"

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
// own scripts can, since a frame from elsewhere cannot reach it. The page
// could replace dispatchEvent or CustomEvent afterwards: they are taken
// before any of its scripts runs.
constexpr std::string_view kGtkTransportScript =
    "(()=>{const d=document,f=EventTarget.prototype.dispatchEvent,E=CustomEvent;"
    "window.external={invoke:s=>{f.call(d,new E(\"mirovela:call\",{detail:s}))}}})()";

// Our world's half, in the top document only: it listens where the event
// passes first (the window, while capturing) and hands the text to the
// handler. An event's detail crosses worlds when it is a string; anything
// else goes on as null, which the bridge refuses as it refused non-text
// messages before.
constexpr char kForwardScript[] =
    "(()=>{const h=window.webkit.messageHandlers.mirovela;"
    "window.addEventListener(\"mirovela:call\",e=>{e.stopImmediatePropagation();"
    "const d=e.detail;h.postMessage(typeof d===\"string\"?d:null)},true)})()";

// A user script is a boxed type with a count of its own, not a GObject.
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

std::string fromEnvironmentOrHome(const char* variable, const char* underHome) {
  const char* value = g_getenv(variable);
  // Relative values are to be ignored, as the base directory rules say.
  if (value && g_path_is_absolute(value)) return value;
  GCharPtr path(g_build_filename(g_get_home_dir(), underHome, nullptr));
  return path.get();
}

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

}  // namespace

void prepareUiThread() {
  // Without a display there is no window to show a notice in either.
  if (!gtk_init_check(nullptr, nullptr)) {
    logLine("cannot open the display");
    std::exit(1);
  }
}

struct BrowserHost::Impl {
  GtkWidget* window = nullptr;    // owned by GTK until destroyed
  WebKitWebView* view = nullptr;  // owned by the window
  GObjectPtr<WebKitWebsiteDataManager> data;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  std::string title;
  std::string homeDomain;
  // The address of the document in the window, as of its last committed
  // load. Only the top document can post to the handler (see kWorldName),
  // and the engine reports a commit and the messages of the documents
  // before and after it in the order they happened, so a message is judged
  // by the document that sent it, not by one that is still loading.
  std::string document;
  bool windowGone = false;
  std::atomic<bool> wakePending{false};
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<PageKeeper> keeper;
  WebKitWebProcessTerminationReason ending = WEBKIT_WEB_PROCESS_CRASHED;

  void wake();
  void drain();
  void addDocumentScript(std::string_view script);
  void evaluate(std::string_view script);

  static gboolean onWake(gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean onStopped(gpointer self);
};

void BrowserHost::Impl::wake() {
  // One pending wake-up at a time, however many threads dispatch: the one
  // source drains all that was queued before it runs.
  // Always a source of its own, never a direct call: on the UI thread
  // g_main_context_invoke would run the work inside dispatch itself. Above
  // the default priority, so that replies reach the page before the next
  // batch of the engine's own events is served.
  if (wakePending.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_HIGH, &Impl::onWake, this, nullptr);
}

gboolean BrowserHost::Impl::onWake(gpointer self) {
  static_cast<Impl*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void BrowserHost::Impl::drain() {
  // Cleared before the queue is taken, so work queued meanwhile wakes again.
  wakePending.store(false);
  if (windowGone) return;
  for (auto& work : bridge->takeWork()) guarded("dispatched work", work);
}

void BrowserHost::Impl::addDocumentScript(std::string_view script) {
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

void BrowserHost::Impl::evaluate(std::string_view script) {
  if (windowGone) return;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void BrowserHost::Impl::onDestroy(GtkWidget*, gpointer self) {
  auto* host = static_cast<Impl*>(self);
  host->windowGone = true;
  host->view = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void BrowserHost::Impl::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self) {
  guarded("script message", [&] {
    auto* host = static_cast<Impl*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const bool isString = value && jsc_value_is_string(value);
    std::string text;
    if (isString) {
      GCharPtr chars(jsc_value_to_string(value));
      if (chars) text = chars.get();
    }
    host->bridge->onWebMessage(text, isString, host->document);
  });
}

void BrowserHost::Impl::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("load", [&] {
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<Impl*>(self)->document = uri ? uri : "";
  });
}

gboolean BrowserHost::Impl::onPermission(WebKitWebView*, WebKitPermissionRequest* request,
                                         gpointer self) {
  auto* host = static_cast<Impl*>(self);
  bool allow = false;
  guarded("permission request", [&] {
    allow = WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) &&
            mayReadClipboard(host->document, host->homeDomain);
  });
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean BrowserHost::Impl::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                          WebKitHitTestResult*, gpointer) {
  return TRUE;  // no menu at all
}

void BrowserHost::Impl::onWebProcessTerminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  guarded("web process", [&] {
    auto* host = static_cast<Impl*>(self);
    if (host->windowGone) return;
    logLine(std::string("the web process ") + terminationText(reason));
    // An ending the program asked for is no failure to report.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Not from inside the view's own signal: the page comes back from a
    // load of its own, or a box is shown.
    host->ending = reason;
    g_idle_add(&Impl::onStopped, host);
  });
}

gboolean BrowserHost::Impl::onStopped(gpointer self) {
  guarded("web process", [&] {
    auto* host = static_cast<Impl*>(self);
    if (!host->windowGone) host->keeper->onWebProcessEnded(host->ending);
  });
  return G_SOURCE_REMOVE;
}

std::unique_ptr<BrowserHost> BrowserHost::create(const HostOptions& options,
                                                 StartFailure* failure) {
  auto impl = std::make_unique<Impl>();
  Impl& host = *impl;
  host.title = options.title;
  host.homeDomain = options.homeDomain;

  if (const std::string missing = missingEngineProgram(); !missing.empty()) {
    logLine("the browser engine is missing " + missing);
    showMessageBox(engineNotice(options.title, missing, false), options.title);
    std::exit(0);
  }

  const std::string domain = options.homeDomain;
  host.bridge = std::make_unique<Bridge>(
      Bridge::Platform{
          [&host](std::string_view s) { host.addDocumentScript(s); },
          [&host](std::string_view s) { host.evaluate(s); },
          // Nothing in the page listens for the echo of a message on this
          // platform, which has no host-to-page message channel.
          [](std::string_view) {},
          [&host] { host.wake(); },
          [](std::string_view line) { logLine(line); },
      },
      [domain](std::string_view sender) { return mayCallNativeFunctions(sender, domain); });

  // The profile keeps cookies and storage from one run to the next; the
  // cache lives apart, under the user's cache folder.
  std::string folder = options.userDataFolder;
  if (folder.empty()) {
    GCharPtr path(g_build_filename(fromEnvironmentOrHome("XDG_DATA_HOME", ".local/share").c_str(),
                                   g_get_prgname() ? g_get_prgname() : "mirovela", nullptr));
    folder = path.get();
  }
  GCharPtr base(g_path_get_basename(folder.c_str()));
  GCharPtr cache(g_build_filename(fromEnvironmentOrHome("XDG_CACHE_HOME", ".cache").c_str(),
                                  base.get(), nullptr));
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
  g_signal_connect(host.content.get(), "script-message-received::mirovela",
                   G_CALLBACK(&Impl::onMessage), &host);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          host.content.get(), kHandlerName, kWorldName)) {
    logLine("cannot register the script message handler");
    if (failure) *failure = StartFailure{HostStep::window, std::nullopt};
    return nullptr;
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

  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(host.window), options.title.c_str());
  GList* icons = nullptr;
  if (options.iconResourceId) {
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
  if (monitor) gdk_monitor_get_geometry(monitor, &screen);
  const WindowPlacement place = placeWindow(options, screen.width, screen.height);
  gtk_window_set_default_size(GTK_WINDOW(host.window), place.width, place.height);
  if (place.x != kDefaultPosition && place.y != kDefaultPosition)
    gtk_window_move(GTK_WINDOW(host.window), screen.x + place.x, screen.y + place.y);
  g_signal_connect(host.window, "destroy", G_CALLBACK(&Impl::onDestroy), &host);

  host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context.get(),
                                           "user-content-manager", host.content.get(), "settings",
                                           settings.get(), nullptr));
  g_signal_connect(host.view, "load-changed", G_CALLBACK(&Impl::onLoadChanged), &host);
  g_signal_connect(host.view, "permission-request", G_CALLBACK(&Impl::onPermission), &host);
  g_signal_connect(host.view, "context-menu", G_CALLBACK(&Impl::onContextMenu), &host);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(&Impl::onWebProcessTerminated),
                   &host);
  host.keeper = std::make_unique<PageKeeper>(host.view, options.title, options.homeDomain,
                                             PageKeeper::Hooks{
                                                 [&host] { (void)host.bridge->takeWork(); },
                                                 [&host](const std::string& notice) {
                                                   showMessageBox(notice, host.title);
                                                   std::exit(1);
                                                 },
                                             });
  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
  gtk_widget_show_all(host.window);
  if (options.focusBrowserOnActivate) gtk_widget_grab_focus(GTK_WIDGET(host.view));

  host.addDocumentScript(kGtkTransportScript);
  return std::unique_ptr<BrowserHost>(new BrowserHost(std::move(impl)));
}

BrowserHost::BrowserHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserHost::~BrowserHost() {
  // Work dispatched from other threads may still name the host; it lives
  // until the process ends, as on Windows.
  if (impl_) (void)impl_.release();
}

Error BrowserHost::bind(const std::string& name, BoundFunction fn) {
  return impl_->bridge->bind(name, std::move(fn));
}

void BrowserHost::addDocumentScript(std::string_view script) { impl_->addDocumentScript(script); }

void BrowserHost::navigate(std::string_view address) {
  if (impl_->windowGone || address.find('\0') != std::string_view::npos) return;
  impl_->keeper->setStartAddress(address);
  webkit_web_view_load_uri(impl_->view, std::string(address).c_str());
}

void BrowserHost::evaluate(std::string_view script) { impl_->evaluate(script); }

void BrowserHost::dispatch(std::function<void()> work) { impl_->bridge->dispatch(std::move(work)); }

void BrowserHost::run() {
  if (!impl_->windowGone) gtk_main();
}

void BrowserHost::close() {
  if (!impl_->windowGone) gtk_window_close(GTK_WINDOW(impl_->window));
}

}  // namespace mirovela
