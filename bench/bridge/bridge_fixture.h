// The record and the bridge set-up that both the benchmark and the
// instruction-count driver measure, so that the two always agree.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/bridge.h"

namespace mirovela::bench {

// A name and a function of the tool's own: binding them cannot fail, and
// a tool that went on without one would measure or test nothing.
inline void mustBind(mirovela::Error e) {
  if (!e) return;
  std::fprintf(stderr, "bind: %s\n", e.text().c_str());
  std::abort();
}

// What the link routing script posts for one external link.
inline const std::string kRecord =
    R"({"id":1234,"method":"openExternal","params":["https://example.org/docs/guide/page.html?lang=fr#part-2"]})";
inline constexpr std::string_view kSender = "https://www.mirovela.fr/webe/index.php";
inline constexpr std::string_view kExpectedScript = "window._rpc.settle(1234,\"resolve\",null)";

// A bridge as the shell sets it up, with openExternal bound to a function
// that only keeps the address it was given; the reply scripts go to
// *lastScript.
struct PathFixture {
  std::string lastScript;
  std::string lastAddress;
  Bridge bridge;

  PathFixture() : bridge(platform(), [](std::string_view) { return true; }) {
    mustBind(bridge.bind("openExternal", [this](std::string address) {
      lastAddress.swap(address);
      return Error();
    }));
  }

  Bridge::Platform platform() {
    Bridge::Platform p;
    p.addDocumentScript = [](std::string_view) {};
    p.evaluate = [this](std::string_view s) { lastScript.assign(s); };
    p.postWebMessage = [](std::string_view) {};
    p.wake = [] {};
    p.log = [](std::string_view) {};
    return p;
  }

  // One record in, its reply script out.
  void once(std::string_view record) {
    bridge.onWebMessage(record, true, kSender);
    for (auto& work : bridge.takeWork()) work();
  }
};

// The floor: reading the same text into a JSON value and nothing else.
inline nlohmann::json parseOnce(std::string_view record) { return nlohmann::json::parse(record); }

}  // namespace mirovela::bench
