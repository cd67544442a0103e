#include "host/host_failure.h"

#include "base/log.h"
#include "host/crash_loop.h"
#include "host/platform.h"
#include "host/start_notice.h"

namespace mirovela {

HostOutcome outcomeOf(HostStep step) {
  switch (step) {
    case HostStep::window:
    case HostStep::engineMissing:
    case HostStep::engineStart:
      return {true, HostNotice::startFailed, 0};
    case HostStep::engineReady:
    case HostStep::settings:
    case HostStep::script:
    case HostStep::display:
    case HostStep::transport:
      return {true, HostNotice::none, 1};
    case HostStep::profileInUse:
      return {true, HostNotice::profileInUse, 1};
    case HostStep::closedWhileWaiting:
      return {false, HostNotice::none, 0};
    case HostStep::browserStopped:
      return {true, HostNotice::browserStopped, 1};
  }
  return {true, HostNotice::none, 1};
}

void carryOut(const HostFailure& failure, std::string_view appName) {
  const HostOutcome outcome = outcomeOf(failure.step);
  if (outcome.logged) logLine(failure.error.text());
  switch (outcome.notice) {
    case HostNotice::none:
      break;
    case HostNotice::startFailed:
      showNotice(platformNotice(failure, appName), appName);
      break;
    case HostNotice::browserStopped:
      showNotice(browserStoppedNotice(appName), appName);
      break;
    case HostNotice::profileInUse:
      showNotice(profileInUseNotice(appName), appName);
      break;
  }
  endProcess(outcome.status);
}

}  // namespace mirovela
