// The portable host core: ties a platform's window (host/platform.h) to
// the bridge, runs the UI work queue, applies the page policy and hands
// every failure to the failure table.
#include "host/browser_host.h"

#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "bridge/bridge.h"
#include "host/crash_loop.h"
#include "host/host_failure.h"
#include "host/page_policy.h"
#include "host/platform.h"

namespace mirovela {

struct BrowserHost::Impl final : PlatformEvents {
  std::string appName;
  std::string homeDomain;
  PlatformWindow* window = nullptr;
  // Made once the window exists, since it is the bridge's platform; no
  // page message can come before that, as no page is loaded yet.
  std::unique_ptr<Bridge> bridge;

  // Set when run returns: work still queued then is dropped, even if some
  // later loop hands the platform a wake-up.
  bool stopped = false;
  // Work taken from the bridge's queue and not yet run; next is the first
  // item still to run. Items run from here one by one, so a drain that
  // starts while another waits inside an item (in a loop of its own) goes
  // on in queue order instead of overtaking it.
  std::vector<WorkItem> taken;
  std::size_t next = 0;
  CrashLoop crashes;

  void runWork();

  // PlatformEvents.
  void message(std::string_view text, bool isString, std::string_view sender,
               DocumentNumber document, Bridge::Answer answer) override {
    if (bridge) bridge->onWebMessage(text, isString, sender, std::move(answer), document);
  }
  void documentStarted(DocumentNumber document) override {
    if (bridge) bridge->documentStarted(document);
  }
  void woken() override { runWork(); }
  void failed(const HostFailure& failure) override { carryOut(failure, appName); }
  bool mayReadClipboard(std::string_view address) override {
    return mirovela::mayReadClipboard(address, homeDomain);
  }
  bool browserEnded() override;
};

void BrowserHost::Impl::runWork() {
  if (stopped || !bridge) return;
  for (WorkItem& work : bridge->takeWork()) taken.push_back(std::move(work));
  while (next < taken.size()) {
    WorkItem work = std::move(taken[next++]);
    guarded("dispatched work", work);
  }
  taken.clear();
  next = 0;
}

bool BrowserHost::Impl::browserEnded() {
  // Replies to the lost document's calls would land in the new document's
  // registry: none of them runs, queued or taken by a drain under way, nor
  // any reply to a call the lost document still sends before the next one
  // starts.
  bridge->documentEnded();
  (void)bridge->takeWork();
  next = taken.size();
  if (!crashes.ended(CrashLoop::Clock::now())) return true;
  carryOut({HostStep::browserStopped,
            Error::make("the browser ended three times within a minute: giving up"),
            {}},
           appName);
  return false;
}

void startUiThread() {
  if (Error e = prepareUiThread()) carryOut({HostStep::display, e, {}}, {});
}

Expected<UntilProcessEnd<BrowserHost>> BrowserHost::create(const HostOptions& options) {
  auto impl = std::make_unique<Impl>();
  Impl& host = *impl;
  host.appName = options.title;
  host.homeDomain = options.homeDomain;

  // The platform keeps a reference to the events; the host, and so impl,
  // lives until the process ends once made, and on the ways out below the
  // process ends (or, in the tests, the platform is never called again).
  Expected<PlatformWindow*, HostFailure> window = createPlatformWindow(options, host);
  if (!window) {
    const HostFailure failure = window.error();
    carryOut(failure, host.appName);
    (void)impl.release();  // still named by the platform where the end returned
    return failure.error ? failure.error
                         : Error::make("the window closed before the browser was ready");
  }
  host.window = *window;
  const std::string domain = options.homeDomain;
  host.bridge = std::make_unique<Bridge>(*host.window, [domain](std::string_view sender) {
    return mayCallNativeFunctions(sender, domain);
  });
  return UntilProcessEnd<BrowserHost>(
      std::unique_ptr<BrowserHost>(new BrowserHost(std::move(impl))));
}

BrowserHost::BrowserHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserHost::~BrowserHost() = default;

Error BrowserHost::bind(const std::string& name, BoundFunction fn) {
  return impl_->bridge->bind(name, std::move(fn));
}

void BrowserHost::addDocumentScript(std::string_view script) {
  impl_->window->addDocumentScript(script);
}

void BrowserHost::navigate(std::string_view address) { impl_->window->navigate(address); }

void BrowserHost::evaluate(std::string_view script) { impl_->window->evaluate(script); }

void BrowserHost::dispatch(std::function<void()> work) { impl_->bridge->dispatch(std::move(work)); }

void BrowserHost::run() {
  impl_->window->run();
  impl_->stopped = true;
}

void BrowserHost::close() { impl_->window->close(); }

}  // namespace mirovela
