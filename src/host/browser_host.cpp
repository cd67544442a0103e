// The portable host core: ties a platform edge (host/edge.h) to the
// bridge, runs the UI work queue, applies the page policy and hands every
// failure to the failure table.
#include "host/browser_host.h"

#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"
#include "bridge/bridge.h"
#include "host/crash_loop.h"
#include "host/edge.h"
#include "host/host_failure.h"
#include "host/page_policy.h"

namespace mirovela {

struct BrowserHost::Impl {
  std::string appName;
  Edge edge;
  std::unique_ptr<Bridge> bridge;

  // Set when run returns: work still queued then is dropped, even if some
  // later loop hands the edge a wake-up.
  bool stopped = false;
  // Work taken from the bridge's queue and not yet run; next is the first
  // item still to run. Items run from here one by one, so a drain that
  // starts while another waits inside an item (in a loop of its own) goes
  // on in queue order instead of overtaking it.
  std::vector<WorkItem> taken;
  std::size_t next = 0;
  CrashLoop crashes;

  void runWork();
  bool browserEnded();
};

void BrowserHost::Impl::runWork() {
  if (stopped) return;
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
  // registry: none of them runs, queued or taken by a drain under way.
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

  const std::string domain = options.homeDomain;
  // The edge's operations are filled in once it exists; the bridge calls
  // none of them before that, since nothing can bind or dispatch yet.
  host.bridge = std::make_unique<Bridge>(
      Bridge::Platform{
          [&host](std::string_view s) { host.edge.addDocumentScript(s); },
          [&host](std::string_view s) { host.edge.evaluate(s); },
          [&host](std::string_view s) {
            if (host.edge.postMessage) host.edge.postMessage(s);
          },
          [&host] { host.edge.wake(); },
          [](std::string_view line) { logLine(line); },
      },
      [domain](std::string_view sender) { return mayCallNativeFunctions(sender, domain); });

  EdgeEvents events;
  events.message = [&host](std::string_view text, bool isString, std::string_view sender,
                           Bridge::Answer answer) {
    host.bridge->onWebMessage(text, isString, sender, std::move(answer));
  };
  events.woken = [&host] { host.runWork(); };
  events.failed = [&host](const HostFailure& failure) { carryOut(failure, host.appName); };
  events.mayReadClipboard = [domain](std::string_view address) {
    return mayReadClipboard(address, domain);
  };
  events.browserEnded = [&host] { return host.browserEnded(); };

  Expected<Edge, HostFailure> edge = createEdge(options, std::move(events));
  if (!edge) {
    const HostFailure failure = edge.error();
    carryOut(failure, host.appName);
    return failure.error ? failure.error
                         : Error::make("the window closed before the browser was ready");
  }
  host.edge = std::move(*edge);
  return UntilProcessEnd<BrowserHost>(
      std::unique_ptr<BrowserHost>(new BrowserHost(std::move(impl))));
}

BrowserHost::BrowserHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserHost::~BrowserHost() = default;

Error BrowserHost::bind(const std::string& name, BoundFunction fn) {
  return impl_->bridge->bind(name, std::move(fn));
}

void BrowserHost::addDocumentScript(std::string_view script) {
  impl_->edge.addDocumentScript(script);
}

void BrowserHost::navigate(std::string_view address) { impl_->edge.navigate(address); }

void BrowserHost::evaluate(std::string_view script) { impl_->edge.evaluate(script); }

void BrowserHost::dispatch(std::function<void()> work) { impl_->bridge->dispatch(std::move(work)); }

void BrowserHost::run() {
  impl_->edge.run();
  impl_->stopped = true;
}

void BrowserHost::close() { impl_->edge.close(); }

}  // namespace mirovela
