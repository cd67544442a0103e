/*
 * Maps a failed step to a row of three decisions and carries it out; logging and the notice come
 * before endProcess, which may not return.
 */
#include "host/host_failure.h"

#include "base/log.h"
#include "host/edge.h"

namespace mirovela {

HostOutcome outcomeOf(HostStep step) {
  switch (step) {
    case HostStep::window:
    case HostStep::loader:
    case HostStep::environmentCall:
    case HostStep::engineMissing:
      return {true, true, 0};
    case HostStep::environmentCompletion:
    case HostStep::controller:
    case HostStep::settings:
    case HostStep::script:
    case HostStep::display:
    case HostStep::transport:
      return {true, false, 1};
    case HostStep::closedWhileWaiting:
      return {false, false, 0};
  }
  // Only a value outside the enumeration gets here, as the switch names every step and has no
  // default.
  return {true, false, 1};
}

void settle(const HostFailure& failure, std::string_view appName) {
  const HostOutcome outcome = outcomeOf(failure.step);
  if (outcome.logged) logLine(failure.error.text());
  if (outcome.notice) showNotice(edgeNotice(failure, appName), appName);
  endProcess(outcome.status);
}

}  // namespace mirovela
