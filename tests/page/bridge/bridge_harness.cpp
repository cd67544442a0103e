// The native side of the bridge for the page tests: a real Bridge with a
// few bound test functions, driven over pipes.
//
// stdin, one JSON object a line, one web message each:
//   {"text": "...", "isString": true, "sender": "https://...", "answer": false}
// ("answer": true hands the bridge an answer, as a transport that replies
// through the message itself does: the reply then comes as a message)
// stdout, one JSON object a line, for each message in the order the host
// does them, then the reply scripts of one wake-up, then {"done": true}:
//   {"post": text} {"log": line} {"evaluate": script} {"answer": reply}
//   {"opened": address}
//
// Bound: openExternal(text) -> error (fails for addresses starting with
// "bad:"), echo(raw JSON) -> the same, sum(int...) -> int, fail() -> error.
#include <iostream>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/bridge.h"

using nlohmann::json;

namespace {

// A name and a function of the tool's own: binding them cannot fail, and
// a tool that went on without one would measure or test nothing.
void mustBind(mirovela::Error e) {
  if (!e) return;
  std::fprintf(stderr, "bind: %s\n", e.text().c_str());
  std::abort();
}

void emit(const char* kind, std::string_view text) {
  std::cout << json{{kind, std::string(text)}}.dump(-1, ' ', false, json::error_handler_t::replace)
            << "\n";
}

bool internal(std::string_view address) {
  // The same test as the shell's: only the application's own pages call in.
  return address.starts_with("https://www.mirovela.fr/") ||
         address.starts_with("https://mirovela.fr/");
}

}  // namespace

int main() {
  using namespace mirovela;
  Bridge::Platform platform;
  platform.addDocumentScript = [](std::string_view) {};
  platform.evaluate = [](std::string_view s) { emit("evaluate", s); };
  platform.postWebMessage = [](std::string_view s) { emit("post", s); };
  platform.wake = [] {};
  platform.log = [](std::string_view s) { emit("log", s); };
  Bridge bridge(platform, internal);

  mustBind(bridge.bind("openExternal", [](std::string address) -> Error {
    emit("opened", address);
    if (address.starts_with("bad:")) return Error::make("cannot open " + address);
    return {};
  }));
  mustBind(bridge.bind("echo", [](json value) { return value; }));
  mustBind(bridge.bind("sum", [](Variadic<int> v) {
    long long s = 0;
    for (int x : v.values) s += x;
    return s;
  }));
  mustBind(bridge.bind("fail", [] { return Error::make("it failed"); }));

  std::string line;
  while (std::getline(std::cin, line)) {
    json message = json::parse(line, nullptr, false);
    if (message.is_object()) {
      Bridge::Answer answer;
      if (message.value("answer", false))
        answer = [](const std::string& reply) { emit("answer", reply); };
      bridge.onWebMessage(message.value("text", ""), message.value("isString", true),
                          message.value("sender", ""), std::move(answer));
      for (auto& work : bridge.takeWork()) work();
    }
    std::cout << R"({"done":true})"
              << "\n"
              << std::flush;
  }
  return 0;
}
