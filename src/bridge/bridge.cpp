// The page bridge: script texts, the call-record reader, the binding table
// and the web message path.
#include "bridge/bridge.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "base/ascii.h"
#include "base/logged_address.h"
#include "base/utf.h"

namespace mirovela {

namespace {

constexpr std::string_view kTransportScript =
    "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

// Everything after "var name = <literal>;". The entry is stored in the
// promise executor, which runs at once, so it exists before the record is
// serialised: a call whose arguments cannot be serialised throws to its
// caller, posts nothing and leaves its entry unsettled.
//
// Settling is the stub's alone: every reply, whatever way it reaches the
// page, calls window._rpc.settle(id, "resolve" or "reject", value), which
// settles the entry and then sets it to undefined (it is not deleted, so
// the slot stays and reads as settled). It is not enumerable, so the
// registry lists call numbers and nextSeq only.
constexpr std::string_view kStubBody = R"(
  var RPC = window._rpc = (window._rpc || {nextSeq: 1});
  if (!RPC.settle) {
    Object.defineProperty(RPC, 'settle', {
      value: function(id, how, value) {
        window._rpc[id][how](value);
        window._rpc[id] = undefined;
      },
      writable: true,
      configurable: true,
    });
  }
  window[name] = function() {
    var seq = RPC.nextSeq++;
    var promise = new Promise(function(resolve, reject) {
      RPC[seq] = {
        resolve: resolve,
        reject: reject,
      };
    });
    window.external.invoke(JSON.stringify({
      id: seq,
      method: name,
      params: Array.prototype.slice.call(arguments),
    }));
    return promise;
  };
})())";

constexpr std::string_view kRefusedSender = "this page may not call native functions";

// Deeper records are refused: copying, destroying and writing JSON values
// recurse once per level, and the UI thread's stack is small.
constexpr std::size_t kMaxDepth = 512;

// Reads a call record event by event, so members are seen in the order
// they are written: the last of several keys that differ only in case
// wins, which a parsed object (kept sorted by key) could not tell.
class CallReader {
 public:
  using json = nlohmann::json;
  explicit CallReader(BridgeCall* call) : call_(call) {}

  const Error& error() const { return error_; }

  bool null() { return scalar(json(nullptr), "null"); }
  bool boolean(bool v) { return scalar(json(v), "a true/false value"); }
  bool number_integer(json::number_integer_t v) {
    if (depth_ == 1 && field_ == Field::id) {
      call_->id = v;
      return true;
    }
    return scalar(json(v), "a number");
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (depth_ == 1 && field_ == Field::id) {
      if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
        return fail("\"id\" is out of range of a signed 64-bit integer");
      call_->id = static_cast<std::int64_t>(v);
      return true;
    }
    return scalar(json(v), "a number");
  }
  bool number_float(json::number_float_t v, const std::string& token) {
    if (depth_ == 1 && field_ == Field::id) {
      if (token.find_first_of(".eE") == std::string::npos)
        return fail("\"id\" is out of range of a signed 64-bit integer");
      return fail("\"id\" must be an integer written without fraction or exponent");
    }
    return scalar(json(v), "a number");
  }
  bool string(std::string& v) {
    if (depth_ == 1 && field_ == Field::method) {
      call_->method = std::move(v);
      return true;
    }
    return scalar(json(std::move(v)), "a text");
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(std::string& k) {
    if (depth_ == 1) {
      field_ = equalsIgnoringAsciiCase(k, "id")       ? Field::id
               : equalsIgnoringAsciiCase(k, "method") ? Field::method
               : equalsIgnoringAsciiCase(k, "params") ? Field::params
                                                      : Field::other;
    } else if (collecting_) {
      levels_.back().key = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!error_) error_ = Error::make(sanitizeUtf8(bound_detail::exceptionText(e)));
    return false;
  }

 private:
  enum class Field { other, id, method, params };
  struct Level {
    json value;
    std::string key;
  };

  bool fail(std::string text) {
    error_ = Error::make(std::move(text));
    return false;
  }

  bool scalar(json v, const char* kind) {
    if (depth_ == 0) {
      if (v.is_null()) return true;  // null: every key absent
      return fail(std::string("a call record must be a JSON object, not ") + kind);
    }
    if (depth_ == 1) {
      switch (field_) {
        case Field::id:
          if (v.is_null()) {
            call_->id = 0;
            return true;
          }
          return fail(std::string("\"id\" must be an integer, not ") + kind);
        case Field::method:
          if (v.is_null()) {
            call_->method.clear();
            return true;
          }
          return fail(std::string("\"method\" must be a text, not ") + kind);
        case Field::params:
          if (v.is_null()) {
            call_->params.clear();
            return true;
          }
          return fail(std::string("\"params\" must be a list, not ") + kind);
        case Field::other:
          return true;
      }
    }
    if (collecting_) add(std::move(v));
    return true;
  }

  bool start(bool object) {
    if (depth_ >= kMaxDepth) return fail("the message nests deeper than the bridge reads");
    const char* kind = object ? "an object" : "a list";
    if (depth_ == 0) {
      if (!object) return fail(std::string("a call record must be a JSON object, not ") + kind);
    } else if (depth_ == 1) {
      switch (field_) {
        case Field::id:
          return fail(std::string("\"id\" must be an integer, not ") + kind);
        case Field::method:
          return fail(std::string("\"method\" must be a text, not ") + kind);
        case Field::params:
          if (object) return fail(std::string("\"params\" must be a list, not ") + kind);
          call_->params.clear();
          collecting_ = true;
          break;
        case Field::other:
          break;
      }
    } else if (collecting_) {
      levels_.push_back({object ? json::object() : json::array(), {}});
    }
    ++depth_;
    return true;
  }

  bool end() {
    --depth_;
    if (!collecting_) return true;
    if (depth_ == 1) {
      collecting_ = false;  // the params list itself ended
      return true;
    }
    json done = std::move(levels_.back().value);
    levels_.pop_back();
    add(std::move(done));
    return true;
  }

  // One complete element, into the open container or, at the top of the
  // params list, into the record.
  void add(json v) {
    if (levels_.empty()) {
      call_->params.push_back(std::move(v));
    } else if (Level& top = levels_.back(); top.value.is_array()) {
      top.value.push_back(std::move(v));
    } else {
      top.value[top.key] = std::move(v);
    }
  }

  BridgeCall* call_;
  Error error_;
  std::size_t depth_ = 0;
  Field field_ = Field::other;
  bool collecting_ = false;
  std::vector<Level> levels_;
};

}  // namespace

std::string_view transportScript() { return kTransportScript; }

std::string jsonStringLiteral(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bindingStub(std::string_view name) {
  std::string stub = "(function() { var name = ";
  stub += jsonStringLiteral(name);
  stub += ";";
  stub += kStubBody;
  return stub;
}

namespace {

// Longest id text: "-9223372036854775808".
constexpr std::size_t kMaxIdText = 20;

// The reply's one form: the arguments of window._rpc.settle,
// "<id>,\"<settle>\",<argument>". A reply script calls the function with
// them; a reply message is the same text as a JSON list, which the page's
// half of a transport spreads into the same call.
constexpr std::string_view kScriptOpen = "window._rpc.settle(";
constexpr std::string_view kScriptClose = ")";
constexpr std::string_view kMessageOpen = "[";
constexpr std::string_view kMessageClose = "]";

constexpr std::size_t replySize(std::size_t idSize, std::size_t settleSize,
                                std::size_t argumentSize) {
  return kScriptOpen.size() + idSize + 2 + settleSize + 2 + argumentSize + kScriptClose.size();
}

char* put(char* out, std::string_view piece) {
  std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// Joins open, the settle arguments and close into out, which holds
// replySize(...) characters; returns the end.
char* writeReply(char* out, std::string_view open, std::string_view close, std::string_view id,
                 std::string_view settle, std::string_view argument) {
  out = put(out, open);
  out = put(out, id);
  out = put(out, ",\"");
  out = put(out, settle);
  out = put(out, "\",");
  out = put(out, argument);
  return put(out, close);
}

std::string reply(std::string_view open, std::string_view close, std::string_view id,
                  std::string_view settle, std::string_view argument) {
  std::string text(replySize(id.size(), settle.size(), argument.size()), '\0');
  char* end = writeReply(text.data(), open, close, id, settle, argument);
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

// The id text: decimal digits, with a minus sign when negative.
std::string_view writeId(std::int64_t id, char (&buffer)[kMaxIdText]) {
  auto [end, ec] = std::to_chars(buffer, buffer + kMaxIdText, id);
  (void)ec;  // 20 characters hold every int64_t
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

}  // namespace

std::string resolveScript(std::string_view id, std::string_view valueJson) {
  return reply(kScriptOpen, kScriptClose, id, "resolve", valueJson);
}

std::string rejectScript(std::string_view id, std::string_view errorText) {
  return reply(kScriptOpen, kScriptClose, id, "reject", jsonStringLiteral(errorText));
}

std::string replyMessage(std::int64_t id, std::string_view settle, std::string_view argumentJson) {
  char idText[kMaxIdText];
  return reply(kMessageOpen, kMessageClose, writeId(id, idText), settle, argumentJson);
}

Expected<BridgeCall> readBridgeCall(std::string_view text) {
  BridgeCall call;
  if (text.empty()) return Error::make("empty message: there is no JSON value to read");
  CallReader reader(&call);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                   nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    if (!reader.error()) return Error::make(sanitizeUtf8(bound_detail::exceptionText(e)));
  }
  if (!ok || reader.error()) {
    return reader.error() ? reader.error() : Error::make("the message is not readable JSON");
  }
  return call;
}

// A record of functions as a platform.
class Bridge::Functions final : public BridgePlatform {
 public:
  explicit Functions(Platform p) : p_(std::move(p)) {}
  void addDocumentScript(std::string_view script) override {
    if (p_.addDocumentScript) p_.addDocumentScript(script);
  }
  void evaluate(std::string_view script) override {
    if (p_.evaluate) p_.evaluate(script);
  }
  void postWebMessage(std::string_view text) override {
    if (p_.postWebMessage) p_.postWebMessage(text);
  }
  void wake() override {
    if (p_.wake) p_.wake();
  }
  void log(std::string_view line) override {
    if (p_.log) p_.log(line);
  }

 private:
  Platform p_;
};

Bridge::Bridge(BridgePlatform& platform, std::function<bool(std::string_view)> senderAllowed)
    : platform_(&platform), senderAllowed_(std::move(senderAllowed)) {}

Bridge::Bridge(Platform platform, std::function<bool(std::string_view)> senderAllowed)
    : functions_(std::make_unique<Functions>(std::move(platform))),
      platform_(functions_.get()),
      senderAllowed_(std::move(senderAllowed)) {}

Bridge::~Bridge() = default;

Error Bridge::bind(const std::string& name, BoundFunction fn) {
  if (Error e = fn.bindError()) return e;
  auto entry = std::make_shared<const BoundFunction>(std::move(fn));
  {
    std::lock_guard<std::mutex> guard(lock_);
    bindings_[name] = std::move(entry);
  }
  platform_->addDocumentScript(bindingStub(name));
  return {};
}

void Bridge::dispatch(WorkItem work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    work_.push_back(std::move(work));
  }
  platform_->wake();
}

std::vector<WorkItem> Bridge::takeWork() {
  std::vector<WorkItem> taken;
  std::lock_guard<std::mutex> guard(lock_);
  taken.swap(work_);
  return taken;
}

Bridge::Outcome Bridge::invokeBinding(const std::string& method,
                                      std::vector<nlohmann::json>&& params) {
  std::shared_ptr<const BoundFunction> fn;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = bindings_.find(method);
    if (it != bindings_.end()) fn = it->second;
  }
  // A call that nothing answers is a failure: resolving it with null would
  // tell the page that the call was made. The name goes into the reject
  // script as a JSON string, escaped whatever the page wrote into it.
  if (!fn) return {std::nullopt, Error::make("no native function is bound to " + method)};
  // Holding our own reference keeps the function alive even if it rebinds
  // its own name while it runs.
  BoundFunction::Result result = fn->call(std::move(params));
  return {std::move(result.valueJson), std::move(result.error)};
}

// The items keep the id as its number and write its text when they run:
// the text is the same, and a number costs no allocation to carry.

void Bridge::queueReply(DocumentNumber document, WorkItem reply) {
  reply.tie_ = this;
  reply.document_ = document;
  dispatch(std::move(reply));
}

void Bridge::documentStarted(DocumentNumber document) {
  current_ = document;
  documentGone_ = false;
}

void Bridge::documentEnded() { documentGone_ = true; }

void Bridge::queueResolve(DocumentNumber document, std::int64_t id, std::string valueJson) {
  queueReply(document, [this, id, valueJson = std::move(valueJson)] {
    char idText[kMaxIdText];
    platform_->evaluate(resolveScript(writeId(id, idText), valueJson));
  });
}

// Every openExternal reply. The item holds only the bridge and the id, so
// std::function keeps it inline, and its script is built on the stack: no
// allocation from queuing to evaluate.
void Bridge::queueResolveNull(DocumentNumber document, std::int64_t id) {
  queueReply(document, [this, id] {
    constexpr std::string_view kSettle = "resolve", kNull = "null";
    char idText[kMaxIdText];
    std::string_view idView = writeId(id, idText);
    char script[replySize(kMaxIdText, kSettle.size(), kNull.size())];
    char* end = writeReply(script, kScriptOpen, kScriptClose, idView, kSettle, kNull);
    platform_->evaluate(std::string_view(script, static_cast<std::size_t>(end - script)));
  });
}

void Bridge::queueReject(DocumentNumber document, std::int64_t id, std::string errorText) {
  queueReply(document, [this, id, errorText = std::move(errorText)] {
    char idText[kMaxIdText];
    platform_->evaluate(rejectScript(writeId(id, idText), errorText));
  });
}

void Bridge::queueAnswer(DocumentNumber document, Answer answer, std::int64_t id,
                         std::string_view settle, std::string argument) {
  queueReply(document, [answer = std::move(answer), id, settle, argument = std::move(argument)] {
    answer(replyMessage(id, settle, argument));
  });
}

void Bridge::onWebMessage(std::string_view text, bool isString, std::string_view senderAddress,
                          Answer answer, DocumentNumber document) {
  // Called from the browser's event callback: nothing may escape.
  try {
    if (!isString) text = {};
    Expected<BridgeCall> read = readBridgeCall(text);
    if (!read) {
      pageLog_([this](std::string_view line) { platform_->log(line); },
               "invalid RPC message: " + read.error().text());
    } else {
      BridgeCall& call = *read;
      if (!senderAllowed_ || !senderAllowed_(senderAddress)) {
        pageLog_([this](std::string_view line) { platform_->log(line); },
                 "refused RPC call from " + loggedAddress(senderAddress));
        if (answer) {
          queueAnswer(document, std::move(answer), call.id, "reject",
                      jsonStringLiteral(kRefusedSender));
        } else {
          queueReject(document, call.id, std::string(kRefusedSender));
        }
      } else {
        Outcome outcome = invokeBinding(call.method, std::move(call.params));
        if (answer) {
          if (outcome.error) {
            queueAnswer(document, std::move(answer), call.id, "reject",
                        jsonStringLiteral(outcome.error.text()));
          } else {
            queueAnswer(document, std::move(answer), call.id, "resolve",
                        outcome.valueJson ? std::move(*outcome.valueJson) : std::string("null"));
          }
        } else if (outcome.error) {
          queueReject(document, call.id, outcome.error.text());
        } else if (outcome.valueJson) {
          queueResolve(document, call.id, std::move(*outcome.valueJson));
        } else {
          queueResolveNull(document, call.id);  // no value encodes as null
        }
      }
    }
    // The echo, like the reply, is for the document that sent the message.
    if (isString && isCurrent(document)) platform_->postWebMessage(text);
  } catch (const std::exception& e) {
    try {
      platform_->log(std::string("RPC message failed: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace mirovela
