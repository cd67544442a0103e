#include "host/reconnect.h"

namespace mirovela {

ReconnectStep Reconnect::loaded(bool networkFailure) {
  const bool reported = reportedDuringReload_;
  reportedDuringReload_ = false;
  if (!networkFailure) {
    state_ = State::idle;
    nextRetry_ = delays_.first;
    return {};
  }
  if (!available_) {
    state_ = State::waiting;
    return {ReconnectStep::Kind::waitForNetwork};
  }
  if (reported) {
    // The network came back while this load was failing: the failure may
    // be older than the network, so try at once rather than after a delay.
    state_ = State::reloading;
    return {ReconnectStep::Kind::reloadNow};
  }
  state_ = State::waiting;
  const ReconnectStep step{ReconnectStep::Kind::retryAfter, nextRetry_};
  nextRetry_ = nextRetry_ * 2 > delays_.longest ? delays_.longest : nextRetry_ * 2;
  return step;
}

void Reconnect::loadEnded(bool networkFailure) {
  (void)loaded(networkFailure);
  // Nothing is reloading on a reloadNow that the platform does not act on.
  if (state_ == State::reloading) state_ = State::waiting;
}

bool Reconnect::networkReported(bool available) {
  available_ = available;
  if (!available) {
    // A network that goes away and comes back is a new start: its first
    // retry waits the shortest delay again.
    nextRetry_ = delays_.first;
    reportedDuringReload_ = false;
    return false;
  }
  if (state_ == State::reloading) {
    reportedDuringReload_ = true;
    return false;
  }
  if (state_ != State::waiting) return false;
  state_ = State::reloading;
  return true;
}

bool Reconnect::retryDue() {
  if (state_ != State::waiting || !available_) return false;
  state_ = State::reloading;
  return true;
}

}  // namespace mirovela
