#include "host/host_failure.h"

#include <cstdlib>

#include "base/log.h"

namespace mirovela {
namespace {

enum class Outcome { noHost, fatal, quietEnd };

Outcome outcomeOf(HostStep step) {
  switch (step) {
    case HostStep::window:
    case HostStep::loader:
    case HostStep::environmentCall:
      return Outcome::noHost;
    case HostStep::environmentCompletion:
    case HostStep::controller:
    case HostStep::settings:
    case HostStep::script:
      return Outcome::fatal;
    case HostStep::closedWhileWaiting:
      return Outcome::quietEnd;
  }
  return Outcome::fatal;
}

}  // namespace

void settle(const HostFailure& failure) {
  // Nothing is torn down one by one on the ways out: the end of the
  // process releases the window, the browser and the COM apartment.
  switch (outcomeOf(failure.step)) {
    case Outcome::noHost:
      logLine(failure.error.text());
      return;
    case Outcome::fatal:
      logLine(failure.error.text());
      std::_Exit(1);
    case Outcome::quietEnd:
      std::_Exit(0);
  }
}

}  // namespace mirovela
