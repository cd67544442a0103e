#include "host/reconnect.h"

namespace mirovela {

void Reconnect::loadEnded(bool networkFailure) {
  state_ = networkFailure ? State::waiting : State::idle;
}

bool Reconnect::networkReported(bool available) {
  if (!available || state_ != State::waiting) return false;
  state_ = State::reloading;
  return true;
}

}  // namespace mirovela
