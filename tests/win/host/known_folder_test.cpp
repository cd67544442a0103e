// The profile folder when LOCALAPPDATA does not do and the system's
// known-folder call answers oddly: a success with a null or an empty path,
// or a relative one, must not make the profile a relative folder, under
// whatever the current folder is (known_folder_probe.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "win_test_support.h"

namespace mirovela::test {
namespace {

std::map<std::string, std::string> runProbe(const std::string& answer,
                                            const std::optional<std::string>& localAppData) {
  TempDir cwd;
  Child child(testDirectory() + "\\known_folder_probe.exe", "known_folder_probe.exe " + answer,
              {{"LOCALAPPDATA", localAppData}}, cwd.path());
  const auto code = child.wait();
  EXPECT_EQ(code, std::optional<DWORD>(0)) << answer << ": " << child.stderrText();
  std::map<std::string, std::string> report;
  for (const std::string& line : splitLines(child.stderrText())) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

TEST(KnownFolder, AnAnswerWithoutAnAbsolutePathGivesNoFolder) {
  for (const std::optional<std::string> variable :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    for (const char* answer : {"null", "empty", "relative", "failed"}) {
      SCOPED_TRACE(std::string(answer) + ", LOCALAPPDATA " + variable.value_or("unset"));
      auto report = runProbe(answer, variable);
      EXPECT_EQ(report["asked"], "1");
      EXPECT_EQ(report["folder"], "");
    }
  }
}

TEST(KnownFolder, AnAbsoluteAnswerHoldsTheProfile) {
  auto report = runProbe("absolute", std::nullopt);
  EXPECT_EQ(report["asked"], "1");
  EXPECT_EQ(report["folder"], "C:\\known\\Local\\Mirovela");
  // An absolute variable is used without asking the system.
  report = runProbe("null", "C:\\users\\ana\\AppData\\Local");
  EXPECT_EQ(report["asked"], "0");
  EXPECT_EQ(report["folder"], "C:\\users\\ana\\AppData\\Local\\Mirovela");
}

}  // namespace
}  // namespace mirovela::test
