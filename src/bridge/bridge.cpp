// PLACEHOLDER: the bridge work replaces this file.
#include "bridge/bridge.h"

namespace mirovela {

std::string_view transportScript() {
  return "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";
}
std::string bindingStub(std::string_view) { return ""; }
std::string resolveScript(std::string_view, std::string_view) { return ""; }
std::string rejectScript(std::string_view, std::string_view) { return ""; }
std::string jsonStringLiteral(std::string_view) { return "\"\""; }
Error readBridgeCall(std::string_view, BridgeCall*) { return Error::make("not yet"); }

Bridge::Bridge(Platform platform, std::function<bool(std::string_view)> senderAllowed)
    : platform_(std::move(platform)), senderAllowed_(std::move(senderAllowed)) {}
Error Bridge::bind(const std::string&, BoundFunction) { return {}; }
void Bridge::dispatch(WorkItem work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    work_.push_back(std::move(work));
  }
  platform_.wake();
}
std::deque<WorkItem> Bridge::takeWork() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(work_, {});
}
void Bridge::onWebMessage(std::string_view, bool, std::string_view) {}
Bridge::Outcome Bridge::invokeBinding(const std::string&, const std::vector<nlohmann::json>&) { return {}; }

}  // namespace mirovela
