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

}  // namespace mirovela
