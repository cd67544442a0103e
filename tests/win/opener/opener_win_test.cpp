// openExternal started for real: a recorder of ours, copied as
// rundll32.exe into a folder put first on PATH, writes down how it was
// started.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/wide_win.h"
#include "main/opener.h"
#include "main/opener_rules.h"
#include "base/system_win.h"
#include "win_test_support.h"

namespace mirovela {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

std::optional<std::wstring> getEnv(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// Sets variables in this process and puts them back as they were.
class EnvScope {
 public:
  ~EnvScope() {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  void set(const std::wstring& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = getEnv(name.c_str());
    SetEnvironmentVariableW(name.c_str(), value ? widen(*value).c_str() : nullptr);
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

using Record = std::map<std::string, std::string>;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::copyFile(test::testDirectory() + "\\recorder.exe", bin_.file("rundll32.exe"));
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    savedCwd_ = cwd;
    ASSERT_TRUE(SetCurrentDirectoryW(widen(work_.path()).c_str()));
    const std::optional<std::wstring> path = getEnv(L"PATH");
    env_.set(L"PATH", bin_.path() + ";" + narrow(path.value_or(L"")));
    env_.set(L"NoDefaultCurrentDirectoryInExePath", std::nullopt);
    env_.set(L"MIROVELA_RECORDER_DIR", records_.path());
    env_.set(L"MIROVELA_RECORDER_SLEEP", std::nullopt);
    env_.set(L"MIROVELA_RECORDER_PROBE", std::nullopt);
  }
  void TearDown() override { SetCurrentDirectoryW(savedCwd_.c_str()); }

  // The finished records so far.
  std::vector<Record> records() const {
    std::vector<Record> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(widen(records_.file("*.txt")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
      Record r;
      for (const std::string& line : test::splitLines(test::readFile(records_.file(narrow(data.cFileName))))) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
      }
      out.push_back(r);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return out;
  }

  // Waits for exactly `count` records.
  std::vector<Record> waitForRecords(std::size_t count) const {
    EXPECT_TRUE(test::waitFor([&] { return records().size() >= count; })) << "records: " << records().size();
    Sleep(200);  // a straggler would show here
    std::vector<Record> out = records();
    EXPECT_EQ(out.size(), count);
    return out;
  }

  void clearRecords() const {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(widen(records_.file("*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW(widen(records_.file(narrow(data.cFileName))).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }

  // Nothing was started: no record appears within a while.
  void expectNothingStarted() const {
    Sleep(1500);
    EXPECT_TRUE(records().empty());
  }

  TempDir bin_, records_, work_;
  EnvScope env_;
  std::wstring savedCwd_;
};

TEST_F(OpenerTest, StartsTheRecorderHiddenWithTheQuotedAddress) {
  struct Case {
    std::string address, lastWord;
  } cases[] = {
      {"https://www.mirovela.fr/x?a=1&b=2#c", "https://www.mirovela.fr/x?a=1&b=2#c"},
      {"", "\"\""},
      {"http://x/a b", "\"http://x/a b\""},
      {"http://x/a\"b", "http://x/a\\\"b"},
      {"http://x/a\tb\\", "\"http://x/a\tb\\\\\""},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"https://x/caf\xC3\xA9", "https://x/caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    clearRecords();
    const Error e = openExternal(c.address);
    ASSERT_FALSE(e) << e.text();
    const std::vector<Record> got = waitForRecords(1);
    if (got.size() != 1) continue;
    Record r = got[0];
    EXPECT_EQ(r["cmdline"], "rundll32 url.dll,FileProtocolHandler " + c.lastWord);
    EXPECT_EQ(lower(r["module"]), lower(bin_.file("rundll32.exe")));
    const DWORD flags = std::stoul(r["flags"]);
    EXPECT_TRUE(flags & STARTF_USESHOWWINDOW) << flags;
    EXPECT_TRUE(flags & STARTF_USESTDHANDLES) << flags;
    EXPECT_EQ(r["show"], std::to_string(SW_HIDE));
    EXPECT_EQ(r["stdin"], "char");
    EXPECT_EQ(r["stdout"], "char");
    EXPECT_EQ(r["stderr"], "char");
  }
}

TEST_F(OpenerTest, ReturnsBeforeTheProgramFinishesAndEachCallStartsOne) {
  env_.set(L"MIROVELA_RECORDER_SLEEP", "3000");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(openExternal("https://a.example/"));
  ASSERT_FALSE(openExternal("https://b.example/"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_TRUE(records().empty());
  const std::vector<Record> got = waitForRecords(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].at("pid"), got[1].at("pid"));
  EXPECT_NE(got[0].at("cmdline"), got[1].at("cmdline"));
}

// Starts the recorder the plain way, every inheritable handle passed on.
void startInheritingEverything(const std::string& program) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"rundll32 control";
  ASSERT_TRUE(CreateProcessW(widen(program).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(OpenerTest, PassesNoOtherHandleOfTheProgram) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE event = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_TRUE(event);
  env_.set(L"MIROVELA_RECORDER_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(event)));

  // The probe does see an inherited handle...
  startInheritingEverything(bin_.file("rundll32.exe"));
  std::vector<Record> got = waitForRecords(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["probe"], "valid");
  clearRecords();

  // ...and the opener passes it no such handle.
  ASSERT_FALSE(openExternal("https://www.mirovela.fr/"));
  got = waitForRecords(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["probe"], "invalid");
  EXPECT_EQ(got[0]["stdin"], "char");
  CloseHandle(event);
}

TEST_F(OpenerTest, RefusesWhenNoProgramIsOnThePath) {
  TempDir empty;
  env_.set(L"PATH", empty.path());
  const Error e = openExternal("https://www.mirovela.fr/");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "exec: \"rundll32\": executable file not found in %PATH%");
  expectNothingStarted();
}

TEST_F(OpenerTest, RefusesAnotherProgramOfThatNameInTheCurrentDirectory) {
  test::copyFile(test::testDirectory() + "\\recorder.exe", work_.file("rundll32.exe"));
  const Error e = openExternal("https://www.mirovela.fr/");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "exec: \"rundll32\": cannot run executable found relative to current directory");
  expectNothingStarted();

  // With the variable set, even to nothing, the current directory is not
  // searched and PATH's program runs.
  env_.set(L"NoDefaultCurrentDirectoryInExePath", "");
  ASSERT_TRUE(getEnv(L"NoDefaultCurrentDirectoryInExePath").has_value());
  const Error e2 = openExternal("https://www.mirovela.fr/");
  ASSERT_FALSE(e2) << e2.text();
  const std::vector<Record> got = waitForRecords(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(lower(got[0].at("module")), lower(bin_.file("rundll32.exe")));
}

TEST_F(OpenerTest, RunsTheCurrentDirectorysProgramWhenPathHasThatSameFile) {
  env_.set(L"PATH", work_.path());
  test::copyFile(test::testDirectory() + "\\recorder.exe", work_.file("rundll32.exe"));
  const Error e = openExternal("https://www.mirovela.fr/");
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(waitForRecords(1).size(), 1u);
}

TEST_F(OpenerTest, RefusesANulInTheAddress) {
  const Error e = openExternal(std::string("https://x/a\0b", 13));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "cannot start " + bin_.file("rundll32.exe") + ": invalid argument");
  expectNothingStarted();
}

TEST_F(OpenerTest, RefusesLocalFiles) {
  for (const char* address : {"file:///C:/windows/system32/notepad.exe", " FILE:c:\\x",
                              "C:\\windows\\system32\\notepad.exe", "\\\\server\\share\\x.exe",
                              "//server/share/x.exe", "notepad"}) {
    const Error e = openExternal(address);
    ASSERT_TRUE(e) << address;
    EXPECT_NE(e.text().find(address), std::string::npos) << e.text();
  }
  expectNothingStarted();
}

TEST_F(OpenerTest, ReportsTheSystemsReasonWhenTheStartFails) {
  test::writeFile(bin_.file("rundll32.exe"), "not a program");
  const Error e = openExternal("https://www.mirovela.fr/");
  ASSERT_TRUE(e);
  const std::string prefix = "cannot start " + bin_.file("rundll32.exe") + ": ";
  EXPECT_EQ(e.text().substr(0, prefix.size()), prefix) << e.text();
  const std::string reason = e.text().substr(std::min(prefix.size(), e.text().size()));
  EXPECT_FALSE(reason.empty());
  EXPECT_NE(reason.back(), '\n');
  EXPECT_NE(reason.back(), '\r');
  EXPECT_EQ(reason.find("winapi error"), std::string::npos) << reason;
  expectNothingStarted();
}

TEST(SystemMessage, GivesTheSystemsTextOrTheCode) {
  // Windows and Wine word it differently; either way one line of text.
  const std::string text = systemErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("winapi error"), std::string::npos) << text;
  EXPECT_EQ(systemErrorText(0x20001234u), "winapi error #536875572");
}

// The quoting, undone by the system's own splitter, gives back the three
// arguments for any address.
TEST(Quoting, RoundTripsThroughCommandLineToArgvW) {
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string alphabet = "  \t\t\"\"\\\\\\ab:/?=&%\xC3\xA9";
  std::uniform_int_distribution<int> length(0, 24), pick(0, static_cast<int>(alphabet.size()) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string address;
    for (int n = length(random); n > 0; --n) {
      const char c = alphabet[pick(random)];
      if (c == '\xC3' || c == '\xA9') {
        address += "\xC3\xA9";
      } else {
        address.push_back(c);
      }
    }
    const std::vector<std::string> arguments = opener::argumentVector(address);
    const std::wstring line = widen(opener::commandLine(arguments));
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_TRUE(argv);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(narrow(argv[i]));
    LocalFree(argv);
    ASSERT_EQ(back, arguments) << "command line: " << narrow(line);
  }
}

}  // namespace
}  // namespace mirovela
