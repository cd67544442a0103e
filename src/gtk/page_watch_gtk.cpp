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

constexpr char kTopHandler[] = "mirovelaTop";

// In the top document only, in the host's world, at its very start: what
// the user does there and what the document asks to save. "g" is a
// trusted pointer press, click or key in the top document (the engine
// sends a frame's only to that frame), "b" the top window losing the
// focus (to a frame, or the window to another), "a ADDRESS" the address
// of a link the user clicked there, or one the top document's own script
// clicked as a download (the page-world half below tells it).
constexpr char kTopScript[] =
    "(()=>{const "
    "h=window.webkit.messageHandlers.mirovelaTop,p=m=>{try{h.postMessage(m)}catch(e){}},"
    "l=e=>{for(const n of e.composedPath()){"
    "if(n instanceof HTMLAnchorElement||n instanceof HTMLAreaElement)return n.href;"
    "if(n instanceof SVGAElement)try{return new URL(n.href.animVal,document.baseURI).href}"
    "catch(x){return\"\"}}return\"\"},"
    "g=e=>{if(e.isTrusted)p(\"g\")};"
    "addEventListener(\"pointerdown\",g,true);addEventListener(\"keydown\",g,true);"
    "addEventListener(\"click\",e=>{if(!e.isTrusted)return;p(\"g\");const a=l(e);"
    "if(a)p(\"a \"+a)},true);"
    "addEventListener(\"blur\",e=>{if(e.isTrusted&&e.target===window)p(\"b\")},true);"
    "addEventListener(\"mirovela:export\",e=>{const x=e.detail;"
    "if(typeof x===\"string\"&&x)p(\"a \"+x)},true)})()";

// The page-world half, in the top document only, before any of its own
// scripts: a download link that the document's script clicks (a.click(),
// or a click event dispatched at it, as export code does with a link that
// is in no document, where no listener of ours could see the click) is
// told to the host's world first, as an event at the document. No frame
// of another origin can reach the top document's script or fire events at
// it.
constexpr char kPageScript[] =
    "(()=>{const d=document,T=EventTarget.prototype,D=T.dispatchEvent,C=CustomEvent,"
    "A=HTMLAnchorElement.prototype,c=A.click,has=Element.prototype.hasAttribute,"
    "r=Object.getOwnPropertyDescriptor(A,\"href\").get,"
    "t=a=>{try{if(a instanceof HTMLAnchorElement&&has.call(a,\"download\"))"
    "D.call(d,new C(\"mirovela:export\",{detail:String(r.call(a))}))}catch(x){}};"
    "A.click=function(){t(this);return c.call(this)};"
    "T.dispatchEvent=function(e){if(e&&e.type===\"click\")t(this);return D.call(this,e)}})()";

// How long a gesture or an ask stays good: the user's click and what it
// starts follow each other at once, but on a loaded machine the messages
// may wait their turn.
constexpr auto kGestureWindow = std::chrono::seconds(10);
constexpr auto kAskWindow = std::chrono::seconds(30);
constexpr std::size_t kMaxAsks = 16;

// An address as compared between the link and the download: without its
// fragment, which is no part of the request.
std::string_view withoutFragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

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
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kTopHandler,
                                                                            world)) {
    logLine("cannot register the top document watch's message handler");
    return nullptr;
  }
  g_signal_connect(content, "script-message-received::mirovelaTop", G_CALLBACK(&PageWatch::onTop),
                   watch.get());
  UserScriptPtr top(webkit_user_script_new_for_world(
      kTopScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, top.get());
  UserScriptPtr page(webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                            nullptr));
  webkit_user_content_manager_add_script(content, page.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&PageWatch::onLoadChanged), watch.get());
  return watch;
}

bool PageWatch::takeAsked(std::string_view address) {
  const auto now = Clock::now();
  while (!asked_.empty() && now - asked_.front().at > kAskWindow) asked_.pop_front();
  const std::string_view wanted = withoutFragment(address);
  for (auto ask = asked_.begin(); ask != asked_.end(); ++ask) {
    if (withoutFragment(ask->address) != wanted) continue;
    asked_.erase(ask);
    return true;
  }
  return false;
}

bool PageWatch::mayBeTopDocumentsClipboardRead() const {
  if (!foreignFrame_) return true;
  return gesture_ && Clock::now() - gestureAt_ <= kGestureWindow;
}

void PageWatch::onTop(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  guarded("page watch", [&] {
    auto* watch = static_cast<PageWatch*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    GCharPtr chars(jsc_value_to_string(value));
    if (!chars) return;
    const std::string_view text = chars.get();
    if (text == "g") {
      watch->gesture_ = true;
      watch->gestureAt_ = Clock::now();
    } else if (text == "b") {
      watch->gesture_ = false;
    } else if (text.size() > 2 && text.substr(0, 2) == "a ") {
      if (watch->asked_.size() == kMaxAsks) watch->asked_.pop_front();
      watch->asked_.push_back({std::string(text.substr(2)), Clock::now()});
    }
  });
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
    watch->gesture_ = false;
    watch->asked_.clear();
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
