/*
 * Replaces the browser window for tests: createEdge returns an Edge whose functions just record
 * their use in one Engine shared by the whole process, where a test reads it afterwards. Waking
 * adds to a count, and run calls the stored woken event once per count, then returns instead of
 * blocking. Call reset first, or an earlier test's records remain.
 */
#include "fake_edge.h"

#include <utility>

namespace mirovela {
namespace fake {
namespace {

Engine& state() {
  static Engine e;
  return e;
}

}  // namespace

Engine& reset() {
  // Assigns in place, so references obtained earlier still point to the Engine in use.
  state() = Engine();
  return state();
}

Engine& engine() { return state(); }

void Engine::serveWakes() {
  while (wakesPending > 0) {
    // Counted down before the call, so a wake requested inside woken is served by this same loop.
    --wakesPending;
    events.woken();
  }
}

}  // namespace fake

Error prepareUiThread() { return fake::engine().uiThreadError; }

Expected<Edge, HostFailure> createEdge(const HostOptions&, EdgeEvents events) {
  fake::Engine& e = fake::engine();
  e.events = std::move(events);
  if (e.createFailure) return *e.createFailure;
  e.documentScripts.emplace_back(fake::kTransportScript);

  Edge edge;
  edge.addDocumentScript = [](std::string_view s) {
    fake::engine().documentScripts.emplace_back(s);
  };
  edge.evaluate = [](std::string_view s) { fake::engine().evaluated.emplace_back(s); };
  edge.navigate = [](std::string_view a) { fake::engine().navigated.emplace_back(a); };
  edge.postMessage = [](std::string_view t) { fake::engine().posted.emplace_back(t); };
  edge.wake = [] { ++fake::engine().wakesPending; };
  edge.run = [] { fake::engine().serveWakes(); };
  edge.close = [] { fake::engine().closed = true; };
  return edge;
}

std::string edgeNotice(const HostFailure& failure, std::string_view appName) {
  return std::string(appName) + " cannot start: " + failure.subject;
}

void showNotice(std::string_view text, std::string_view caption) {
  fake::engine().notices.push_back(std::string(caption) + ": " + std::string(text));
}

void endProcess(int status) {
  fake::Engine& e = fake::engine();
  // Only the first end counts: a real one would not have returned.
  if (!e.endStatus) e.endStatus = status;
}

}  // namespace mirovela
