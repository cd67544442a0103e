// The page bridge: page script calls native functions by name and gets
// promises back.
//
// Page side: the transport script maps window.external.invoke to the
// browser's string web messages; one binding stub per bound name installs
// window[name], which posts {"id","method","params"} and keeps the
// promise's settle functions in window._rpc under the call's number; every
// reply settles through the stubs' one window._rpc.settle(id, how, value).
// Native side: this class holds the binding table and the work queue under
// one lock, reads each message, calls the function and queues exactly one
// reply script for each readable record.
//
// The bridge knows nothing of the platform: a host hands it the primitives
// it needs (document scripts, script execution, string web messages, a
// wake-up of the UI thread, the log) as a BridgePlatform, which it calls
// directly, and where the engine can answer a message through the
// message itself, an Answer with each message. Tools and tests may hand
// it a record of functions (Bridge::Platform) instead.
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/log_limit.h"
#include "bridge/bound_function.h"

namespace mirovela {

class Bridge;

// Documents as a platform numbers them, for the tie of each reply to the
// document whose call it answers. A bridge that is never told of
// documents serves the first, 0, all along.
using DocumentNumber = std::uint64_t;
// The number a platform gives a message from a document that is gone
// already: never the current one, so nothing of it is answered.
inline constexpr DocumentNumber kGoneDocument = ~DocumentNumber{0};

// One piece of work for the UI thread: a function, and for a reply, the
// document it is tied to. A tied item runs only while its document is the
// bridge's current one, and does nothing otherwise: a reply never lands in
// the document that replaced the one that called (call ids start again at
// 1 in each document). The tie is two words beside the function, so
// queuing a reply allocates no more than before.
class WorkItem {
 public:
  WorkItem() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, WorkItem> &&
                                              std::is_invocable_v<F&>>>
  WorkItem(F&& fn) : run_(std::forward<F>(fn)) {}  // NOLINT: any function is work

  inline void operator()();

 private:
  friend class Bridge;
  std::function<void()> run_;
  const Bridge* tie_ = nullptr;  // a reply's bridge; null: not tied
  DocumentNumber document_ = 0;
};

// What the bridge needs of its platform (host/platform.h's PlatformWindow
// is one): document scripts, script execution, the echo of string web
// messages, a wake-up of the UI thread, the log.
class BridgePlatform {
 public:
  virtual void addDocumentScript(std::string_view script) = 0;
  virtual void evaluate(std::string_view script) = 0;
  virtual void postWebMessage(std::string_view text) = 0;
  virtual void wake() = 0;  // makes the UI thread drain the queue soon; any thread
  virtual void log(std::string_view line) = 0;

 protected:
  ~BridgePlatform() = default;
};

// The document-start script that maps window.external.invoke to the
// browser's string web messages.
std::string_view transportScript();

// The document-start script that installs window[name].
std::string bindingStub(std::string_view name);

// The scripts that settle call `id` in the page, through the stubs'
// window._rpc.settle: `window._rpc.settle(<id>,"resolve",<value>)`.
std::string resolveScript(std::string_view id, std::string_view valueJson);
std::string rejectScript(std::string_view id, std::string_view errorText);

// The same reply as a message for a transport that answers through the
// message itself: the arguments of window._rpc.settle as a JSON list,
// `[<id>,"resolve"|"reject",<argument>]`, which the page's half of the
// transport spreads into that one function.
std::string replyMessage(std::int64_t id, std::string_view settle, std::string_view argumentJson);

// A JSON string literal for text; invalid UTF-8 becomes U+FFFD.
std::string jsonStringLiteral(std::string_view text);

// One call record as read from a web message.
struct BridgeCall {
  std::int64_t id = 0;
  std::string method;
  std::vector<nlohmann::json> params;  // each element, not yet decoded
};

// Reads one message text as a call record.
Expected<BridgeCall> readBridgeCall(std::string_view text);

class Bridge {
 public:
  // The platform's operations as functions, for tools and tests; an empty
  // one does nothing.
  struct Platform {
    std::function<void(std::string_view script)> addDocumentScript;
    std::function<void(std::string_view script)> evaluate;
    std::function<void(std::string_view text)> postWebMessage;
    std::function<void()> wake;                      // makes the UI thread drain the queue soon
    std::function<void(std::string_view line)> log;  // diagnostic log
  };

  // senderAllowed decides, by the address of the document that sent a
  // message, whether that document may call bound functions. Without one,
  // no document may. The platform outlives the bridge.
  Bridge(BridgePlatform& platform,
         std::function<bool(std::string_view senderAddress)> senderAllowed);
  // The same with a record of functions, which the bridge keeps.
  Bridge(Platform platform, std::function<bool(std::string_view senderAddress)> senderAllowed);
  ~Bridge();

  Error bind(const std::string& name, BoundFunction fn);

  // Any thread.
  void dispatch(WorkItem work);

  // Takes the whole work queue, leaving it empty. UI thread.
  std::vector<WorkItem> takeWork();

  // Where the platform answers a message through the message itself (a
  // reply channel) rather than by running a script: the reply message
  // (replyMessage), which carries what the reply script would have.
  using Answer = std::function<void(const std::string& reply)>;

  // One web message. text is empty when the browser did not give the
  // message as a string (isString false). senderAddress is the address of
  // the document that posted it, document its number. With answer, the
  // reply (queued like the reply script) goes there instead of to
  // evaluate. The reply and the echo reach the page only while document
  // is the current one. UI thread.
  void onWebMessage(std::string_view text, bool isString, std::string_view senderAddress,
                    Answer answer = {}, DocumentNumber document = 0);

  // The document shown is now this one: replies to the calls of any other
  // are dropped from here on. UI thread.
  void documentStarted(DocumentNumber document);
  // The document shown is gone (its process ended): until the next one
  // starts, no reply reaches a page. UI thread.
  void documentEnded();
  // Whether a reply tied to document would reach it now. UI thread.
  bool isCurrent(DocumentNumber document) const {
    return !documentGone_ && document == current_ && document != kGoneDocument;
  }

  struct Outcome {
    std::optional<std::string> valueJson;  // absent: no value (null)
    Error error;
  };
  // Consumes params: their texts move into the function's parameters.
  Outcome invokeBinding(const std::string& method, std::vector<nlohmann::json>&& params);

 private:
  // Queue the work item that runs the reply script for call id, tied to
  // the document that made the call.
  void queueResolve(DocumentNumber document, std::int64_t id, std::string valueJson);
  void queueResolveNull(DocumentNumber document, std::int64_t id);
  void queueAnswer(DocumentNumber document, Answer answer, std::int64_t id, std::string_view settle,
                   std::string argument);
  void queueReject(DocumentNumber document, std::int64_t id, std::string errorText);
  void queueReply(DocumentNumber document, WorkItem reply);

  class Functions;
  std::unique_ptr<Functions> functions_;  // with the record constructor
  BridgePlatform* platform_;
  std::function<bool(std::string_view)> senderAllowed_;
  // The lines a page can cause once per message.
  LogLimit pageLog_;
  std::mutex lock_;  // guards bindings_ and work_
  std::unordered_map<std::string, std::shared_ptr<const BoundFunction>> bindings_;
  // A vector, not a deque: handing the queue over is a swap of three
  // pointers, where an empty std::deque would allocate its map and a first
  // block every time.
  std::vector<WorkItem> work_;
  // The document shown, and whether it is gone; UI thread only.
  DocumentNumber current_ = 0;
  bool documentGone_ = false;
};

void WorkItem::operator()() {
  if (tie_ && !tie_->isCurrent(document_)) return;
  run_();
}

}  // namespace mirovela
