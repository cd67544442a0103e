// A link click's call, end to end through the real program: the page's
// message reaches the bridge, the bridge calls the opener, and a recorder
// standing in for "rundll32" shows how it was started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_harness.h"

namespace mirovela::test {
namespace {

using ::testing::HasSubstr;

std::string currentPath() {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
  return narrowText(std::wstring(buf, n));
}

std::vector<std::string> records(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wideText(dir + "\\*.txt").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    out.push_back(readFile(dir + "\\" + narrowText(data.cFileName)));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return out;
}

TEST(OpenerProgram, AClickedLinkStartsAHiddenRundll32WithTheAddress) {
  TempDir tools;
  CreateDirectoryW(wideText(tools.file("bin")).c_str(), nullptr);
  CreateDirectoryW(wideText(tools.file("records")).c_str(), nullptr);
  copyFile(testDirectory() + "\\recorder.exe", tools.file("bin") + "\\rundll32.exe");

  ProgramOptions o;
  o.program = "mirovela_noloader.exe";
  o.env["PATH"] = tools.file("bin") + ";" + currentPath();
  o.env["MIROVELA_RECORDER_DIR"] = tools.file("records");
  const std::string call =
      R"({"id":1,"method":"openExternal","params":["https://example.com/a b?q=\"x\""]})";
  o.script = {"message https://www.mirovela.fr/webe/index.php " + nlohmann::json(call).dump(), "wait 200",
              "close"};
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;

  const auto scripts = run.all("WebView.ExecuteScript");
  ASSERT_EQ(scripts.size(), 1u) << run.log;
  EXPECT_EQ(scripts[0]["script"], "window._rpc[1].resolve(null); window._rpc[1] = undefined");

  ASSERT_TRUE(waitFor([&] { return !records(tools.file("records")).empty(); }));
  const auto found = records(tools.file("records"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0],
              HasSubstr("cmdline=rundll32 url.dll,FileProtocolHandler \"https://example.com/a b?q=\\\"x\\\"\"\n"));
  EXPECT_THAT(found[0], HasSubstr("show=0\n"));  // SW_HIDE
  EXPECT_THAT(found[0], HasSubstr("stdin=char\nstdout=char\nstderr=char\n"));
}

}  // namespace
}  // namespace mirovela::test
