#include "fake_platform.h"

#include <utility>

namespace mirovela {
namespace fake {
namespace {

Engine& state() {
  static Engine e;
  return e;
}

// The window: every operation lands in the engine.
struct Window final : PlatformWindow {
  void addDocumentScript(std::string_view s) override { engine().documentScripts.emplace_back(s); }
  void evaluate(std::string_view s) override { engine().evaluated.emplace_back(s); }
  void postWebMessage(std::string_view t) override { engine().posted.emplace_back(t); }
  void wake() override { ++engine().wakesPending; }
  void navigate(std::string_view a) override { engine().navigated.emplace_back(a); }
  void run() override { engine().serveWakes(); }
  void close() override { engine().closed = true; }
};

}  // namespace

Engine& reset() {
  state() = Engine();
  return state();
}

Engine& engine() { return state(); }

void Engine::serveWakes() {
  while (wakesPending > 0) {
    --wakesPending;
    events->woken();
  }
}

}  // namespace fake

Error prepareUiThread() { return fake::engine().uiThreadError; }

Expected<PlatformWindow*, HostFailure> createPlatformWindow(const HostOptions&,
                                                            PlatformEvents& events) {
  fake::Engine& e = fake::engine();
  e.events = &events;
  if (e.createFailure) return *e.createFailure;
  e.documentScripts.emplace_back(fake::kTransportScript);
  // Each host made in a test gets a window of its own, kept like a real
  // platform's until the process ends.
  return static_cast<PlatformWindow*>(new fake::Window());
}

std::string platformNotice(const HostFailure& failure, std::string_view appName) {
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
