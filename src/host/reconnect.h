// Loading the application again once the network is back.
//
// A load that failed for a network reason leaves an error page in the
// window. The program loads the application again by itself as soon as the
// system reports the network available, once per such report, and never
// while it reports it gone: a page that cannot be reached is not retried
// in a loop, and the user's own "retry" stays in their hands meanwhile.
//
// Portable: no platform headers here. The platforms feed it what their browser
// and their network monitor report, and reload when it says so.
#pragma once

namespace mirovela {

class Reconnect {
 public:
  // A load of the application ended: failed for a network reason, or not
  // (a success, or a failure that a new network would not mend).
  void loadEnded(bool networkFailure);

  // The system reports the network available or not. True when the
  // application is to be loaded again now; the platform then reloads it.
  [[nodiscard]] bool networkReported(bool available);

  // A failed load waits for the network.
  bool waiting() const { return state_ == State::waiting; }

 private:
  enum class State {
    idle,       // nothing to mend
    waiting,    // the last load failed for a network reason
    reloading,  // loading again after a report; reports wait for its end
  };
  State state_ = State::idle;
};

}  // namespace mirovela
