#include "host/window_layout.h"

namespace mirovela {

WindowPlacement placeWindow(const HostOptions& options, std::int32_t screenWidth,
                            std::int32_t screenHeight) {
  WindowPlacement p;
  p.width = options.width ? static_cast<std::int32_t>(options.width) : 640;
  p.height = options.height ? static_cast<std::int32_t>(options.height) : 480;
  if (options.centerOnScreen) {
    p.systemPosition = false;
    // Differences in 32-bit signed arithmetic; >> on a negative int is an
    // arithmetic shift in C++20.
    p.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(screenWidth) -
                                    static_cast<std::uint32_t>(p.width)) >>
          1;
    p.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(screenHeight) -
                                    static_cast<std::uint32_t>(p.height)) >>
          1;
  }
  return p;
}

namespace {

// Fits one axis: a start and a length into [low, high).
void fitAxis(std::int64_t low, std::int64_t high, std::int32_t& start, std::int32_t& length) {
  std::int64_t s = start;
  std::int64_t n = length;
  if (n > high - low) n = high - low;
  if (s < low) s = low;
  if (s + n > high) s = high - n;
  start = static_cast<std::int32_t>(s);
  length = static_cast<std::int32_t>(n);
}

}  // namespace

WindowPlacement fitIntoWorkArea(const WindowPlacement& placement, const ScreenRect& workArea) {
  if (placement.systemPosition) return placement;
  // 64-bit sums: a placement near the ends of the 32-bit range does not
  // wrap around into the work area.
  const std::int64_t left = workArea.left, top = workArea.top;
  const std::int64_t right = workArea.right, bottom = workArea.bottom;
  if (right <= left || bottom <= top) return placement;
  const std::int64_t x = placement.x, y = placement.y;
  if (x >= left && y >= top && x + placement.width <= right && y + placement.height <= bottom)
    return placement;
  WindowPlacement fitted = placement;
  fitAxis(left, right, fitted.x, fitted.width);
  fitAxis(top, bottom, fitted.y, fitted.height);
  return fitted;
}

}  // namespace mirovela
