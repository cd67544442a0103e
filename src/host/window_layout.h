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

// A rectangle in screen coordinates, right and bottom excluded, as the
// system's work area of a monitor (the screen less the taskbar and the
// bars docked to its edges).
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// The placement kept on screen: where the rectangle lies wholly inside
// the work area it is returned exactly as it is; otherwise each side that
// does not fit is shrunk to the work area's and the rectangle moved by the
// least amount that brings it inside (a taskbar on the left or at the top
// pushes it right or down). A placement left to the system
// (systemPosition) is returned as it is, and so is any placement when the
// work area is empty: nothing sensible can be made of it.
WindowPlacement fitIntoWorkArea(const WindowPlacement& placement, const ScreenRect& workArea);

}  // namespace mirovela
