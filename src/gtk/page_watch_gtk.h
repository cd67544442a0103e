// What the window's page holds, as far as the host needs to know: the
// address of the top document as of its last committed load, and whether a
// frame of another origin has been in that document. WebKitGTK tells
// neither a download nor a clipboard request which frame made it, so both
// are judged by what the page holds.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace mirovela {

class PageWatch {
 public:
  // Watches the view's loads, and every frame's start through a script in
  // `world` (a script world of the host's own, out of the page's reach).
  // Null when the engine refuses the message handler.
  static std::unique_ptr<PageWatch> attach(WebKitWebView* view, WebKitUserContentManager* content,
                                           const char* world);

  // The top document's address; empty before the first commit.
  const std::string& topDocument() const { return document_; }

  // True once a frame whose origin is not the top document's has started in
  // the current top document (a frame of an opaque origin counts). Stays
  // true until the next top document commits.
  bool foreignFrameSeen() const { return foreignFrame_; }

 private:
  PageWatch() = default;
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void onFrame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

  std::string document_;
  std::string origin_;
  bool foreignFrame_ = false;
};

}  // namespace mirovela
