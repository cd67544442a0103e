// A link click's call, end to end through the real program: the page's
// message reaches the bridge, the bridge calls the opener, the system's
// own rundll32 hands the address to the system's handler for its scheme,
// and a recorder of ours, registered as the handler for tel, shows what
// arrived. A recorder named rundll32 first on PATH must stay unused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_harness.h"
#include "scheme_handler_win.h"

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

TEST(OpenerProgram, AClickedLinkReachesTheSystemsHandlerThroughTheSystemsRundll32) {
  TempDir tools;
  CreateDirectoryW(wideText(tools.file("bin")).c_str(), nullptr);
  CreateDirectoryW(wideText(tools.file("records")).c_str(), nullptr);
  copyFile(testDirectory() + "\\recorder.exe", tools.file("bin") + "\\rundll32.exe");
  const std::string handler = tools.file("handler.exe");
  copyFile(testDirectory() + "\\recorder.exe", handler);
  SchemeHandler tel(L"tel", wideText(handler));
  ASSERT_TRUE(tel.ok());

  ProgramOptions o;
  o.env["PATH"] = tools.file("bin") + ";" + currentPath();
  o.env["MIROVELA_RECORDER_DIR"] = tools.file("records");
  const std::string address = "tel:+33123456789;ext=1&x|y^z%41\\";
  const std::string call =
      nlohmann::json{{"id", 1}, {"method", "openExternal"}, {"params", {address}}}.dump();
  const std::string refused = R"({"id":2,"method":"openExternal","params":["ms-msdt:/id"]})";
  o.script = {"message https://www.mirovela.fr/webe/index.php " + nlohmann::json(call).dump(),
              "message https://www.mirovela.fr/webe/index.php " + nlohmann::json(refused).dump(),
              "wait 200", "close"};
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;

  const auto scripts = run.all("WebView.ExecuteScript");
  ASSERT_EQ(scripts.size(), 2u) << run.log;
  EXPECT_EQ(scripts[0]["script"], "window._rpc.settle(1,\"resolve\",null)");
  EXPECT_THAT(scripts[1]["script"].get<std::string>(),
              HasSubstr("window._rpc.settle(2,\"reject\",\"refusing to open an address with the "
                        "scheme ms-msdt:\")"));

  ASSERT_TRUE(waitFor("the scheme handler's record",
                      [&] { return !records(tools.file("records")).empty(); }));
  Sleep(500);  // a second start would show here
  const auto found = records(tools.file("records"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0], HasSubstr("cmdline=\"" + handler + "\" " + address + "\n"));
  EXPECT_THAT(found[0], HasSubstr("module=" + handler + "\n"));
  // SW_SHOWNORMAL, passed on by rundll32: a browser's first window shows.
  EXPECT_THAT(found[0], HasSubstr("show=1\n"));
}

}  // namespace
}  // namespace mirovela::test
