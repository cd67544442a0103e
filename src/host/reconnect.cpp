/*
 * Tracks whether a failed load waits for the network, and tells which web error codes count as
 * network failures.
 */
#include "host/reconnect.h"

namespace mirovela {

void Reconnect::loadEnded(bool networkFailure) {
  state_ = networkFailure ? State::waiting : State::idle;
}

bool Reconnect::networkReported(bool available) {
  // A repeated report finds the state already reloading, so one wait yields one reload.
  if (!available || state_ != State::waiting) return false;
  state_ = State::reloading;
  return true;
}

bool isNetworkErrorStatus(int status) {
  switch (status) {
    case 6:   // SERVER_UNREACHABLE
    case 7:   // TIMEOUT
    case 9:   // CONNECTION_ABORTED
    case 10:  // CONNECTION_RESET
    case 11:  // DISCONNECTED
    case 12:  // CANNOT_CONNECT
    case 13:  // HOST_NAME_NOT_RESOLVED
      return true;
    default:
      return false;
  }
}

}  // namespace mirovela
