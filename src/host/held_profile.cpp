#include "host/held_profile.h"

namespace mirovela {

void HeldProfileRetry::browserEnded() {
  afterEnd_ = true;
  next_ = kFirstDelay;
  waited_ = std::chrono::milliseconds(0);
}

std::optional<std::chrono::milliseconds> HeldProfileRetry::refused(std::uint32_t code) {
  if (!afterEnd_ || code != kProfileHeld || waited_ + next_ > kBudget) {
    afterEnd_ = false;
    return std::nullopt;
  }
  const std::chrono::milliseconds delay = next_;
  waited_ += delay;
  next_ *= 2;
  return delay;
}

void HeldProfileRetry::succeeded() { afterEnd_ = false; }

}  // namespace mirovela
