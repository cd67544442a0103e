// The headless platform (host/platform.h) on an engine in memory.
#include "headless/engine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "main/opener.h"
#include "main/system.h"

namespace mirovela {
namespace headless {

// There is one record for the whole process, made on first use. An entry mode sets script or
// createFailure in it before the shell starts and reads the rest after the shell returns. Nothing
// clears it between uses.
Record& record() {
  static Record r;
  return r;
}

namespace {

// The window and the page in it. It lives until the process ends.
struct Window final : PlatformWindow {
  explicit Window(PlatformEvents& e) : events(e) {}
  PlatformEvents& events;
  int wakes = 0;
  bool loaded = false;

  void addDocumentScript(std::string_view s) override { record().documentScripts.emplace_back(s); }
  void evaluate(std::string_view s) override { record().evaluated.emplace_back(s); }
  void postWebMessage(std::string_view t) override { record().posted.emplace_back(t); }
  // Only counts. The work runs later from serveWakes, so dispatch never runs it inside itself.
  void wake() override { ++wakes; }
  void navigate(std::string_view a) override {
    record().navigated.emplace_back(a);
    loaded = true;
  }
  void close() override { record().closed = true; }

  // The count drops before the call, so a wake raised by the work being served goes round the loop
  // again. A wake whose work an earlier round already took finds an empty queue and does nothing.
  void serveWakes() {
    while (wakes > 0) {
      --wakes;
      events.woken();
    }
  }

  // Plays the page, then the window is gone.
  void run() override {
    if (!loaded) return;
    if (record().script == Script::crashLoop) {
      // Each answer overwrites the last. On the third end the core gives up, and where the end
      // primitive works the process ends inside that call.
      for (int i = 0; i < 3; ++i) record().recovered = events.browserEnded();
      return;
    }
    const std::string sender(kPage);
    // The four texts are a refused scheme, an allowed address, an unbound name and an unreadable
    // message.
    for (const char* text :
         {R"({"id":1,"method":"openExternal","params":["ms-msdt:x"]})",
          R"({"id":2,"method":"openExternal","params":["https://example.org/"]})",
          R"({"id":3,"method":"notBound","params":[]})", "not a record"}) {
      events.message(text, true, sender, 0, {});
    }
    // A document elsewhere may not call in.
    events.message(R"({"id":4,"method":"openExternal","params":["https://example.org/"]})", true,
                   "https://example.com/", 0, {});
    // This must come before run returns: the core then sets stopped and drops whatever is still
    // queued.
    serveWakes();
  }
};

}  // namespace
}  // namespace headless

Error prepareUiThread() { return {}; }

Expected<PlatformWindow*, HostFailure> createPlatformWindow(const HostOptions&,
                                                            PlatformEvents& events) {
  // Fails before any window is made, so the core carries out the failure with no bridge in place.
  if (headless::record().createFailure) return *headless::record().createFailure;
  auto* window = new headless::Window(events);  // until the process ends
  // Added before the core has the window, which makes it the first document script.
  window->addDocumentScript(transportScript());
  return static_cast<PlatformWindow*>(window);
}

std::string platformNotice(const HostFailure& failure, std::string_view appName) {
  return std::string(appName) + " cannot start (headless): " + failure.subject;
}

// The views need not end in a NUL, hence the explicit lengths. A parent process can see only the
// printed line, not the record.
void showNotice(std::string_view text, std::string_view caption) {
  headless::record().notices.push_back(std::string(caption) + ": " + std::string(text));
  std::printf("notice: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
              static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

// _Exit runs no destructors or exit handlers and need not flush, so text buffered for a redirected
// stdout could be lost without these flushes.
void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

Error launchExternal(const std::string& address) {
  headless::record().launched.push_back(address);
  return {};
}

std::string userDataFolder(std::string_view name) {
  const char* set = std::getenv("MIROVELA_HEADLESS_PROFILE");
  std::filesystem::path base =
      set && *set ? std::filesystem::path(set) : std::filesystem::temp_directory_path();
  return (base / std::string(name)).string();
}

Error createDirectories(std::string_view path) {
  std::error_code ec;
  // A folder that already exists leaves ec clear and counts as success.
  std::filesystem::create_directories(std::filesystem::path(std::string(path)), ec);
  if (ec) return Error::make("cannot create " + std::string(path) + ": " + ec.message());
  return {};
}

}  // namespace mirovela
