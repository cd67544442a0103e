// A profile still held after the browser ends.
//
// When the browser's process ends, its profile folder stays locked until
// the process is really gone, which can take a few seconds; a new browser
// made on that folder meanwhile is refused with ERROR_INVALID_STATE
// (HRESULT 8007139f). So, after an end, such a refusal is tried again with
// a growing delay, about 10 seconds in all, before the failure is taken
// for what it says.
//
// Portable: no platform headers here. The platform owns the timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace mirovela {

class HeldProfileRetry {
 public:
  static constexpr std::uint32_t kProfileHeld = 0x8007139Fu;
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  // The delays together never exceed this.
  static constexpr std::chrono::milliseconds kBudget{10'000};

  // The browser ended: the next browser may find its profile held.
  void browserEnded();

  // Making the browser failed with code (an HRESULT). The delay after
  // which to try again, or nothing: give up, and let the failure be
  // handled as any other (it was not a held profile, no end came before
  // it, or the delays have run out).
  [[nodiscard]] std::optional<std::chrono::milliseconds> refused(std::uint32_t code);

  // The browser was made: the next end starts again from the first delay.
  void succeeded();

  // The delays handed out since the end.
  std::chrono::milliseconds waited() const { return waited_; }

 private:
  bool afterEnd_ = false;
  std::chrono::milliseconds next_ = kFirstDelay;
  std::chrono::milliseconds waited_{0};
};

}  // namespace mirovela
