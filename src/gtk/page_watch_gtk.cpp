#include "gtk/page_watch_gtk.h"

#include "base/guarded.h"
#include "base/log.h"
#include "base/logged_address.h"
#include "gtk/owners_gtk.h"

namespace mirovela {
namespace {

constexpr char kFrameHandler[] = "mirovelaFrame";

// In every frame but the top one, at its very start and before any of its
// own scripts: the frame's origin ("null" for an opaque one). It runs in
// the host's world, where the frame's scripts cannot reach the handler or
// change what this script reads.
constexpr char kFrameScript[] =
    "(()=>{if(window!==window.top)"
    "window.webkit.messageHandlers.mirovelaFrame.postMessage(String(self.origin))})()";

// The origin of an address as a frame's self.origin spells it, or empty
// for one without an origin of its own.
std::string originOf(const char* address) {
  if (!address || !*address) return {};
  SecurityOriginPtr origin(webkit_security_origin_new_for_uri(address));
  if (!origin) return {};
  // Null for an opaque origin.
  GCharPtr text(webkit_security_origin_to_string(origin.get()));
  return text ? text.get() : "";
}

}  // namespace

std::unique_ptr<PageWatch> PageWatch::attach(WebKitWebView* view, WebKitUserContentManager* content,
                                             const char* world) {
  std::unique_ptr<PageWatch> watch(new PageWatch);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kFrameHandler,
                                                                            world)) {
    logLine("cannot register the frame watch's message handler");
    return nullptr;
  }
  g_signal_connect(content, "script-message-received::mirovelaFrame",
                   G_CALLBACK(&PageWatch::onFrame), watch.get());
  UserScriptPtr script(webkit_user_script_new_for_world(
      kFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&PageWatch::onLoadChanged), watch.get());
  return watch;
}

void PageWatch::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("page watch", [&] {
    auto* watch = static_cast<PageWatch*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    watch->document_ = uri ? uri : "";
    watch->origin_ = originOf(uri);
    // The engine reports the commit and the messages of the documents
    // before and after it in the order they happened, so what arrives from
    // now on is the new document's.
    watch->foreignFrame_ = false;
  });
}

void PageWatch::onFrame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  guarded("page watch", [&] {
    auto* watch = static_cast<PageWatch*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string origin;
    if (value && jsc_value_is_string(value)) {
      GCharPtr chars(jsc_value_to_string(value));
      if (chars) origin = chars.get();
    }
    if (!watch->origin_.empty() && origin == watch->origin_) return;
    if (!watch->foreignFrame_)
      logLine("a frame of another origin is in the page: " + loggedAddress(origin));
    watch->foreignFrame_ = true;
  });
}

}  // namespace mirovela
