// What the window's page holds, as far as the host needs to know: the
// address of the top document as of its last committed load, whether a
// frame of another origin has been in that document, and what the top
// document itself asked for. WebKitGTK tells neither a download nor a
// clipboard request which frame made it (no call of the engine names the
// frame of either), so both are judged by what the page holds and by what
// a script of the host's own world sees in the top document: trusted
// clicks and keys there (a frame's never reach the top document), the
// addresses of the download links clicked there and of the top document's
// own exports, and the top document losing the focus to a frame.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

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

  // Whether the top document itself asked for a download of address: the
  // user clicked a link to it there, or the top document's own script
  // clicked a download link of its own (a blob: or data: export), a moment
  // ago. Each ask is taken once.
  bool takeAsked(std::string_view address);

  // Whether a clipboard read now may be the top document's: no frame of
  // another origin has been in it, or the user's last click or key went to
  // the top document a moment ago and the focus has not gone to a frame
  // since.
  bool mayBeTopDocumentsClipboardRead() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Ask {
    std::string address;
    Clock::time_point at;
  };

  PageWatch() = default;
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void onFrame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void onTop(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

  std::string document_;
  std::string origin_;
  bool foreignFrame_ = false;
  // The last trusted user gesture in the top document, while the focus
  // stays there.
  bool gesture_ = false;
  Clock::time_point gestureAt_;
  std::deque<Ask> asked_;  // newest last
};

}  // namespace mirovela
