// The real BrowserHost's work queue and message loop, through host_probe.exe.
#include <gtest/gtest.h>

#include "win_test_support.h"

namespace mirovela::test {
namespace {

std::string runProbe(const std::string& mode, std::string* log = nullptr,
                     std::optional<POINT> startPosition = std::nullopt) {
  TempDir dir;
  const std::string out = dir.file("out.txt");
  Child child(testDirectory() + "\\host_probe.exe", "host_probe.exe " + mode,
              {{"MIROVELA_PROBE_OUT", out},
               {"LOCALAPPDATA", dir.path()},
               {"MIROVELA_FAKE_TRACE", std::nullopt},
               {"MIROVELA_FAKE_FAIL", std::nullopt},
               {"MIROVELA_FAKE_SCRIPT", std::nullopt}},
              {}, startPosition);
  const auto code = child.wait();
  EXPECT_EQ(code, 0u) << child.stderrText();
  if (log) *log = child.stderrText();
  return readFile(out);
}

TEST(HostWork, FromManyThreadsRunsOnceEachInEachThreadsOrder) {
  EXPECT_EQ(runProbe("threads"), "total 16000\nordered 1\nuiThread 1\n");
}

TEST(HostWork, StillQueuedAtQuitIsDropped) {
  EXPECT_EQ(runProbe("dropped"), "first 1\nsecond 0\nthird 0\n");
}

TEST(HostWork, RunsInsideAModalLoopInQueueOrder) {
  EXPECT_EQ(runProbe("modal"), "order a b c a done\nboxUpForC 1\n");
}

// Dialog navigation takes the Tab key and moves the focus from the frame
// into the page; the frame sees neither the key nor a character for it,
// while other keys reach it with their characters.
TEST(HostInput, TabMovesTheFocusOtherKeysReachTheFrame) {
  EXPECT_EQ(runProbe("keys"), "keydown 20\nchar 20\nfocus page\n");
}

// A press on the frame takes the keyboard focus out of the page, even one
// whose default handling starts no move or size loop.
TEST(HostInput, PressOnTheFrameTakesTheFocus) {
  EXPECT_EQ(runProbe("frameclick"), "before page\nafter frame\n");
}

// Not centred, the window goes where the system places it: here, where
// its starter asked for the program's first window.
TEST(HostWindow, NotCentredTheSystemPlacesIt) {
  EXPECT_EQ(runProbe("uncentred", nullptr, POINT{123, 77}), "rect 123 77 923 677\n");
}

TEST(HostStartUp, WarnsWhenTheThreadCannotBecomeASingleThreadedApartment) {
  std::string log;
  runProbe("mta", &log);
  EXPECT_TRUE(log.size() > 20 &&
              log.substr(20) == "Warning: CoInitializeEx call failed: E=80010106\n")
      << log;
}

}  // namespace
}  // namespace mirovela::test
