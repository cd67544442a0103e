// Fuzzes the whole web message path: text in, through the record reader,
// the binding table, the typed call and the reply work item, on a host
// stand-in that records what the bridge asks of it.
//
// Beyond not crashing or hanging, every input must get exactly what the
// host promises the page: the echo, and either one reply script (readable
// record) or one "invalid RPC message" log line (anything else); a refused
// sender adds its one log line to the reply. Those lines are rate-limited:
// a line held back is none, and the first one after comes after the count. The argument of every
// reply is JSON that says what the call came to: the value's JSON text, or the rejection reason
// unchanged (invalid UTF-8 in it as U+FFFD). One bound function rejects with its own argument, so a
// reason can be any text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/bridge.h"

namespace {

using namespace mirovela;

// A name and a function of the tool's own: binding them cannot fail, and
// a tool that went on without one would measure or test nothing.
void mustBind(mirovela::Error e) {
  if (!e) return;
  std::fprintf(stderr, "bind: %s\n", e.text().c_str());
  std::abort();
}

struct Recorder {
  std::vector<std::string> scripts, posts, logs;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bridge_fuzz: %s\n", what);
    std::abort();
  }
}

Bridge* makeBridge(Recorder* r, bool allowSender) {
  Bridge::Platform p;
  p.addDocumentScript = [](std::string_view) {};
  p.evaluate = [r](std::string_view s) { r->scripts.emplace_back(s); };
  p.postWebMessage = [r](std::string_view s) { r->posts.emplace_back(s); };
  p.wake = [] {};
  p.log = [r](std::string_view s) { r->logs.emplace_back(s); };
  auto* bridge = new Bridge(p, [allowSender](std::string_view) { return allowSender; });
  mustBind(bridge->bind("openExternal", [](std::string) { return Error(); }));
  mustBind(bridge->bind("echo", [](nlohmann::json v) { return v; }));
  mustBind(bridge->bind("sum", [](std::int8_t first, Variadic<std::int64_t> rest) {
    std::int64_t s = first;
    for (auto v : rest.values) s ^= v;
    return s;
  }));
  mustBind(bridge->bind(
      "lists", [](std::vector<std::optional<double>> a, std::vector<std::vector<bool>> b) {
        return std::make_pair(a.size() + b.size(), a.empty() ? Error::make("empty") : Error());
      }));
  mustBind(bridge->bind("text", [](std::optional<std::string> s, std::uint16_t n) {
    if (n == 7) throw std::runtime_error("seven");
    return s.value_or("") + std::to_string(n);
  }));
  mustBind(bridge->bind("bad", [] { return std::make_tuple(1, 2); }));
  mustBind(bridge->bind("fail", [](std::string reason) { return Error::make(reason); }));
  return bridge;
}

// The text that page script receives for a reason: JSON strings carry
// only UTF-8.
std::string asPageText(const std::string& reason) {
  using nlohmann::json;
  return json::parse(json(reason).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

// Checks that the argument of reply script s for call id is JSON that says
// what the call came to.
void checkReplyArgument(const std::string& s, const std::string& id,
                        const Bridge::Outcome& expected) {
  const std::string open = "window._rpc.settle(" + id + ",";
  const std::string close = ")";
  const std::string settle = expected.error ? "\"reject\"," : "\"resolve\",";
  check(s.compare(open.size(), settle.size(), settle) == 0,
        expected.error ? "a failed call was not rejected"
                       : "a call that gave a value was not resolved");
  const std::size_t from = open.size() + settle.size();
  check(s.size() >= from + close.size(), "a reply script is cut short");
  const std::string argument = s.substr(from, s.size() - from - close.size());
  const nlohmann::json value = nlohmann::json::parse(argument, nullptr, false);
  check(!value.is_discarded(), "the argument of a reply script is not JSON");
  if (expected.error) {
    check(value.is_string() && value.get<std::string>() == asPageText(expected.error.text()),
          "a rejection does not give the reason unchanged");
  } else {
    check(argument == expected.valueJson.value_or("null"),
          "a resolve does not give the value's JSON");
  }
}

// The one log line an input causes, starting with prefix, or none when the
// limit held it back, or the count of those held back and then the line.
bool oneLimitedLine(const std::vector<std::string>& logs, std::string_view prefix) {
  if (logs.empty()) return true;
  if (!logs.back().starts_with(prefix)) return false;
  return logs.size() == 1 ||
         (logs.size() == 2 && logs[0].ends_with(" more such lines were dropped"));
}

void runOne(Bridge& bridge, Bridge& oracle, Recorder& r, std::string_view text, bool allowSender) {
  r = Recorder();
  Expected<BridgeCall> read = readBridgeCall(text);
  const bool readable = read.ok();
  BridgeCall call = readable ? std::move(*read) : BridgeCall();
  bridge.onWebMessage(text, true, "https://fuzz.example/");
  check(r.scripts.empty(), "a reply script ran inside the message handler");
  for (auto& work : bridge.takeWork()) work();

  check(r.posts.size() == 1 && r.posts[0] == text, "the message was not echoed once, unchanged");
  if (readable) {
    check(r.scripts.size() == 1, "a readable record did not get exactly one reply");
    check(allowSender ? r.logs.empty() : oneLimitedLine(r.logs, "refused RPC call from "),
          "wrong number of log lines for a readable record");
    const std::string& s = r.scripts[0];
    const std::string id = std::to_string(call.id);
    check(s.starts_with("window._rpc.settle(" + id + ","), "the reply is not for the record's id");
    check(s.ends_with(")"), "the reply script is cut short");
    check(s.find('\0') == std::string::npos, "a reply script holds a NUL");
    Bridge::Outcome expected;
    if (allowSender) {
      expected = oracle.invokeBinding(call.method, std::move(call.params));
    } else {
      expected.error = Error::make("this page may not call native functions");
    }
    checkReplyArgument(s, id, expected);
  } else {
    check(r.scripts.empty(), "an unreadable record got a reply");
    check(oneLimitedLine(r.logs, "invalid RPC message: "),
          "an unreadable record did not get exactly one log line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Recorder recorder;
  static Bridge* allowed = makeBridge(&recorder, true);
  static Bridge* refused = makeBridge(&recorder, false);
  // Its functions are only called directly, for what a call comes to.
  static Recorder unused;
  static Bridge* oracle = makeBridge(&unused, true);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  runOne(*allowed, *oracle, recorder, text, true);
  runOne(*refused, *oracle, recorder, text, false);
  return 0;
}
