// Where the host's window goes and how big it is, worked out from the
// options and the primary screen's size.
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>

#include "host/host_options.h"

namespace mirovela {

struct WindowPlacement {
  // The system chooses where the window goes (x and y say nothing then);
  // each platform passes that on in its own terms.
  bool systemPosition = true;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 640;
  std::int32_t height = 480;
};

// Zero sizes become 640 by 480. Centring uses the whole primary screen
// (the taskbar is not subtracted) and halves by an arithmetic shift, so an
// odd difference rounds toward minus infinity and a window larger than
// the screen starts at a negative coordinate; nothing is clamped.
WindowPlacement placeWindow(const HostOptions& options, std::int32_t screenWidth,
                            std::int32_t screenHeight);

}  // namespace mirovela
