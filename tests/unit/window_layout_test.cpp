// Keeping the centred window inside the monitor's work area.
#include "host/window_layout.h"

#include <gtest/gtest.h>

namespace mirovela {
namespace {

// Checks where a centred window ends up once it is fitted into a work area. placeWindow first
// computes a position from the full screen size, which may be negative when the window is larger,
// then fitIntoWorkArea corrects it against the rectangle that taskbars leave free. That rectangle
// lists left, top, right and bottom edges, not a width and height.
WindowPlacement centred(std::uint32_t width, std::uint32_t height, std::int32_t screenWidth,
                        std::int32_t screenHeight) {
  HostOptions options;
  options.width = width;
  options.height = height;
  options.centerOnScreen = true;
  return placeWindow(options, screenWidth, screenHeight);
}

// On 1366x768, centring gives x = (1366 - 1280) / 2 = 43 and y = (768 - 800) / 2 = -16; y is
// raised to 0 and the height cut to 728. A bar on the left moves x from 43 to 60 without
// shrinking, since 60 + 1280 = 1340 still ends before 1366.
TEST(WorkArea, KeepsWhatFitsAndMovesOrShrinksOnlyWhatDoesNot) {
  struct Case {
    const char* what;
    std::int32_t screenWidth, screenHeight;  // the full primary screen
    ScreenRect workArea;
    std::int32_t x, y, width, height;  // expected
  } cases[] = {
      {"1920x1080, taskbar at the bottom: kept",
       1920,
       1080,
       {0, 0, 1920, 1040},
       320,
       140,
       1280,
       800},
      {"1920x1080 at 150 % seen unaware: starts at y -40, moved and shrunk",
       1280,
       720,
       {0, 0, 1280, 680},
       0,
       0,
       1280,
       680},
      {"1366x768, taskbar at the bottom", 1366, 768, {0, 0, 1366, 728}, 43, 0, 1280, 728},
      {"taskbar on the left, the window reaching under it",
       1366,
       900,
       {60, 0, 1366, 900},
       60,
       50,
       1280,
       800},
      {"taskbar at the top, the window reaching under it",
       1366,
       840,
       {0, 60, 1366, 840},
       43,
       60,
       1280,
       780},
      {"taskbar on the left, a window that fits beside it: kept",
       1920,
       1080,
       {60, 0, 1920, 1080},
       320,
       140,
       1280,
       800},
      {"a work area smaller than 640x480", 600, 400, {0, 30, 600, 400}, 0, 30, 600, 370},
      {"exactly the work area: kept", 1280, 800, {0, 0, 1280, 800}, 0, 0, 1280, 800},
  };
  for (const auto& c : cases) {
    const WindowPlacement fitted =
        fitIntoWorkArea(centred(1280, 800, c.screenWidth, c.screenHeight), c.workArea);
    EXPECT_EQ(fitted.x, c.x) << c.what;
    EXPECT_EQ(fitted.y, c.y) << c.what;
    EXPECT_EQ(fitted.width, c.width) << c.what;
    EXPECT_EQ(fitted.height, c.height) << c.what;
  }
}

// Centring gives y = (720 - 480) / 2 = 120; moved to 300, the window ends at 780, within the
// bottom edge of 800.
TEST(WorkArea, ASmallWindowKeepsItsSizeWhenMoved) {
  // 640x480 centred on 1280x720 is inside; pushed by a 300-pixel bar at
  // the top it moves down and keeps its size.
  const WindowPlacement fitted = fitIntoWorkArea(centred(0, 0, 1280, 720), {0, 300, 1280, 800});
  EXPECT_EQ(fitted.x, 320);
  EXPECT_EQ(fitted.y, 300);
  EXPECT_EQ(fitted.width, 640);
  EXPECT_EQ(fitted.height, 480);
}

TEST(WorkArea, LeavesAloneWhatItCannotJudge) {
  HostOptions options;  // not centred: the system places it
  const WindowPlacement systemPlaced =
      fitIntoWorkArea(placeWindow(options, 800, 600), {0, 0, 100, 100});
  // The 640-wide window exceeds the 100-pixel area, yet a position left to the system is not
  // corrected.
  EXPECT_TRUE(systemPlaced.systemPosition);
  EXPECT_EQ(systemPlaced.width, 640);
  const WindowPlacement empty = fitIntoWorkArea(centred(1280, 800, 1024, 768), {0, 0, 0, 0});
  // An empty area changes nothing, so the plain centring stays: (1024 - 1280) / 2 = -128.
  EXPECT_EQ(empty.x, -128);
  EXPECT_EQ(empty.y, -16);
  EXPECT_EQ(empty.width, 1280);
}

}  // namespace
}  // namespace mirovela
