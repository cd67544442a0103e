// The external opener started for real under Wine, in two layers:
//   - startDetached, given a recorder of ours as the program, shows how the
//     child is started: the command line exactly as given, the show state
//     asked for, its standard handles on NUL, no other handle passed on;
//   - openExternal end to end: the recorder is registered as the system's
//     handler for the tel scheme, so the system's own rundll32, and
//     url.dll's FileProtocolHandler in it, start the recorder with the
//     address that rundll32 received. Copies of the recorder named
//     rundll32 on PATH and in the current folder must stay unused. Wine's
//     rundll32 takes the quotes off its command line before the handler
//     sees it, so the recorder also stands in for the system folder's
//     rundll32.exe itself, to see the line as the opener wrote it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/process_win.h"
#include "base/system_win.h"
#include "base/wide_win.h"
#include "main/opener.h"
#include "scheme_handler_win.h"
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
    for (const auto& [name, value] : saved_)
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  void set(const std::wstring& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = getEnv(name.c_str());
    SetEnvironmentVariableW(name.c_str(), value ? widenBestEffort(*value).c_str() : nullptr);
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

using Record = std::map<std::string, std::string>;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string systemRundll32() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return narrow(std::wstring_view(buffer, n)) + "\\rundll32.exe";
}

// Records go to records_; the recorder's environment comes from this
// process (through rundll32 and the handler start, for openExternal).
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set(L"MIROVELA_RECORDER_DIR", records_.path());
    env_.set(L"MIROVELA_RECORDER_SLEEP", std::nullopt);
    env_.set(L"MIROVELA_RECORDER_PROBE", std::nullopt);
  }

  // The finished records so far; a file that is not a record (as the
  // planted rundll32.bat would write) shows as one without "module".
  std::vector<Record> records() const {
    std::vector<Record> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(widenBestEffort(records_.file("*.txt")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
      Record r;
      for (const std::string& line :
           test::splitLines(test::readFile(records_.file(narrow(data.cFileName))))) {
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
    EXPECT_TRUE(test::waitFor(std::to_string(count) + " record(s) of the started program",
                              [&] { return records().size() >= count; }))
        << "records: " << records().size();
    Sleep(200);  // a straggler would show here
    std::vector<Record> out = records();
    EXPECT_EQ(out.size(), count);
    return out;
  }

  void clearRecords() const {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(widenBestEffort(records_.file("*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW(widenBestEffort(records_.file(narrow(data.cFileName))).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }

  // Nothing was started: no record appears within a while (a rundll32
  // start under Wine takes well under a second to reach the handler).
  void expectNothingStarted() const {
    Sleep(1500);
    EXPECT_TRUE(records().empty());
  }

  TempDir bin_, records_;
  EnvScope env_;
};

// ---- starting a program detached ----

class StartHiddenTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    test::copyFile(test::testDirectory() + "\\recorder.exe", recorder_);
  }
  const std::string recorder_ = bin_.file("recorder.exe");
};

TEST_F(StartHiddenTest, StartsTheProgramHiddenWithTheCommandLineAsGiven) {
  for (const std::string line : {
           "rundll32 url.dll,FileProtocolHandler https://www.mirovela.fr/x?a=1&b=2#c",
           "rundll32 url.dll,FileProtocolHandler tel:+33%PATH%&calc|x^y\\",
           // Nothing is quoted or split on the way: what CommandLineToArgvW
           // would read differently stays as it is.
           "x \"a b\" c\\\" \\\\server\\share\\ \t caf\xC3\xA9\\",
       }) {
    SCOPED_TRACE(line);
    clearRecords();
    const Error e = startDetached(recorder_, line, ShowState::hidden);
    ASSERT_FALSE(e) << e.text();
    const std::vector<Record> got = waitForRecords(1);
    if (got.size() != 1) continue;
    Record r = got[0];
    EXPECT_EQ(r["cmdline"], line);
    EXPECT_EQ(lower(r["module"]), lower(recorder_));
    const DWORD flags = std::stoul(r["flags"]);
    EXPECT_TRUE(flags & STARTF_USESHOWWINDOW) << flags;
    EXPECT_TRUE(flags & STARTF_USESTDHANDLES) << flags;
    EXPECT_EQ(r["show"], std::to_string(SW_HIDE));
    EXPECT_EQ(r["stdin"], "char");
    EXPECT_EQ(r["stdout"], "char");
    EXPECT_EQ(r["stderr"], "char");
  }
}

TEST_F(StartHiddenTest, AsksForTheShowStateGiven) {
  for (const auto& [show, want] :
       {std::pair{ShowState::hidden, SW_HIDE}, std::pair{ShowState::normal, SW_SHOWNORMAL}}) {
    clearRecords();
    ASSERT_FALSE(startDetached(recorder_, "recorder", show));
    const std::vector<Record> got = waitForRecords(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("show"), std::to_string(want));
  }
}

TEST_F(StartHiddenTest, ReturnsBeforeTheProgramFinishesAndEachCallStartsOne) {
  env_.set(L"MIROVELA_RECORDER_SLEEP", "3000");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(startDetached(recorder_, "recorder a", ShowState::hidden));
  ASSERT_FALSE(startDetached(recorder_, "recorder b", ShowState::hidden));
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
  std::wstring cmd = L"recorder";
  ASSERT_TRUE(CreateProcessW(widenBestEffort(program).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(StartHiddenTest, PassesNoOtherHandleOfTheProgram) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE event = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_TRUE(event);
  env_.set(L"MIROVELA_RECORDER_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(event)));

  // The probe does see an inherited handle...
  startInheritingEverything(recorder_);
  std::vector<Record> got = waitForRecords(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["probe"], "valid");
  clearRecords();

  // ...and a hidden start passes it no such handle.
  ASSERT_FALSE(startDetached(recorder_, "recorder", ShowState::hidden));
  got = waitForRecords(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["probe"], "invalid");
  EXPECT_EQ(got[0]["stdin"], "char");
  CloseHandle(event);
}

TEST_F(StartHiddenTest, GivesTheSystemsReasonWhenTheStartFails) {
  const std::string notAProgram = bin_.file("not-a-program.exe");
  test::writeFile(notAProgram, "not a program");
  for (const std::string& program : {notAProgram, bin_.file("missing.exe")}) {
    const Error e = startDetached(program, "x", ShowState::hidden);
    ASSERT_TRUE(e) << program;
    const std::string prefix = "cannot start " + program + ": ";
    EXPECT_EQ(e.text().substr(0, prefix.size()), prefix) << e.text();
    const std::string reason = e.text().substr(std::min(prefix.size(), e.text().size()));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("winapi error"), std::string::npos) << reason;
  }
  // A NUL would end the text that the system reads.
  const Error e = startDetached(recorder_, std::string("recorder a\0b", 12), ShowState::hidden);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "cannot start " + recorder_ + ": invalid argument");
  expectNothingStarted();
}

// A CreateProcessW that fails its first call with `firstError` and hands
// the later ones to the system's; it notes for each call whether it came
// with the list of handles to pass on.
DWORD firstError = 0;
std::vector<bool> callsWithHandleList;

BOOL WINAPI failFirstStart(LPCWSTR program, LPWSTR line, LPSECURITY_ATTRIBUTES process,
                           LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID env,
                           LPCWSTR cwd, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi) {
  callsWithHandleList.push_back((flags & EXTENDED_STARTUPINFO_PRESENT) != 0);
  if (callsWithHandleList.size() == 1) {
    SetLastError(firstError);
    return FALSE;
  }
  return CreateProcessW(program, line, process, thread, inherit, flags, env, cwd, si, pi);
}

// Only a system that has no handle lists for new processes gets a second
// try without one: after any other failure that try could pass every
// inheritable handle of the program on.
TEST_F(StartHiddenTest, TriesAgainWithoutTheHandleListOnlyWhereThereIsNone) {
  callsWithHandleList.clear();
  firstError = ERROR_NOT_SUPPORTED;
  ASSERT_FALSE(startDetached(recorder_, "recorder", ShowState::hidden, &failFirstStart));
  EXPECT_EQ(callsWithHandleList, (std::vector<bool>{true, false}));
  EXPECT_EQ(waitForRecords(1).size(), 1u);
  clearRecords();

  for (const DWORD code : {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND,
                           ERROR_NOT_ENOUGH_MEMORY, ERROR_BAD_EXE_FORMAT}) {
    SCOPED_TRACE(code);
    callsWithHandleList.clear();
    firstError = code;
    const Error e = startDetached(recorder_, "recorder", ShowState::hidden, &failFirstStart);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), "cannot start " + recorder_ + ": " + systemErrorText(code));
    EXPECT_EQ(callsWithHandleList, std::vector<bool>{true});
  }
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

// ---- openExternal, through the system's rundll32 ----

class OpenExternalTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    test::copyFile(test::testDirectory() + "\\recorder.exe", handler_);
    ASSERT_TRUE(tel_.ok());
    // What a lookup on PATH or in the current folder would find first.
    for (const TempDir* dir : {&bin_, &work_}) {
      test::copyFile(test::testDirectory() + "\\recorder.exe", dir->file("rundll32.exe"));
      test::copyFile(test::testDirectory() + "\\recorder.exe", dir->file("rundll32.com"));
      test::writeFile(dir->file("rundll32.bat"),
                      "@echo bat>\"" + records_.file("bat.txt") + "\"\r\n");
    }
    const std::optional<std::wstring> path = getEnv(L"PATH");
    env_.set(L"PATH", bin_.path() + ";" + narrow(path.value_or(L"")));
    env_.set(L"NoDefaultCurrentDirectoryInExePath", std::nullopt);
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    savedCwd_ = cwd;
    ASSERT_TRUE(SetCurrentDirectoryW(widenBestEffort(work_.path()).c_str()));
  }
  void TearDown() override { SetCurrentDirectoryW(savedCwd_.c_str()); }

  TempDir handlerDir_, work_;
  const std::string handler_ = handlerDir_.file("handler.exe");
  test::SchemeHandler tel_{L"tel", widenBestEffort(handler_)};
  std::wstring savedCwd_;
};

TEST_F(OpenExternalTest, HandsTheAddressUnchangedToTheSystemsRundll32) {
  for (const std::string address : {
           "tel:+33123456789",
           "TEL:+33123456789",
           // What cmd (through a rundll32.bat) would take for commands, and
           // what quoting would change (a trailing backslash). A pair of
           // "%" around a variable's name is left out: the handler start
           // under Wine expands it, after rundll32 (see the test above).
           "tel:+33%20&calc|x^y<z>\\",
           "tel:1;ext=2?a='b'&c=\\\\server\\share\\",
       }) {
    SCOPED_TRACE(address);
    clearRecords();
    const Error e = openExternal(address);
    ASSERT_FALSE(e) << e.text();
    const std::vector<Record> got = waitForRecords(1);
    if (got.size() != 1) continue;
    Record r = got[0];
    // Started by the system's handler start, which had the address from
    // rundll32 as it was given, and rundll32's own show state: the normal
    // one, so that a browser's first window shows.
    EXPECT_EQ(lower(r["module"]), lower(handler_));
    EXPECT_EQ(r["cmdline"], "\"" + handler_ + "\" " + address);
    EXPECT_EQ(r["show"], std::to_string(SW_SHOWNORMAL));
  }
}

TEST_F(OpenExternalTest, RefusesOtherAddressesBeforeAnythingStarts) {
  // A handler for a scheme outside the list, and local files that are the
  // recorder, show that such an address would start a program if the
  // opener let it through.
  test::SchemeHandler msdt(L"ms-msdt", widenBestEffort(handler_));
  ASSERT_TRUE(msdt.ok());
  std::string fileUrl = "file:///" + handler_;
  for (char& c : fileUrl)
    if (c == '\\') c = '/';
  test::copyFile(handler_, work_.file("local.exe"));
  const struct {
    std::string address, reason;
  } cases[] = {
      {"ms-msdt:/id", "refusing to open an address with the scheme ms-msdt:"},
      {"MS-MSDT:/id", "refusing to open an address with the scheme ms-msdt:"},
      {"search-ms:query=x&crumb=location:\\\\evil\\share", "the scheme search-ms:"},
      {fileUrl, "the scheme file:"},
      {handler_, "the scheme c:"},
      {"local", "without a scheme"},
      {"..\\" + work_.path().substr(work_.path().rfind('\\') + 1) + "\\local.exe",
       "without a scheme"},
      {"", "refusing to open an empty address"},
      {"tel:1 2", "holds a blank"},
      {"tel:1\"&calc", "a double quote"},
      {std::string("tel:1\0b", 7), "a control character"},
  };
  for (const auto& c : cases) {
    const Error e = openExternal(c.address);
    EXPECT_TRUE(e) << c.address;
    EXPECT_NE(e.text().find(c.reason), std::string::npos) << c.address << ": " << e.text();
  }
  expectNothingStarted();
}

// The system's rundll32 moved away for the length of one test, and put
// back whatever happens in it.
class MovedAway {
 public:
  explicit MovedAway(std::string path) : path_(std::move(path)) {
    // Left away by a run that died in such a test: the real one first.
    if (GetFileAttributesW(widenBestEffort(away()).c_str()) != INVALID_FILE_ATTRIBUTES)
      MoveFileExW(widenBestEffort(away()).c_str(), widenBestEffort(path_).c_str(),
                  MOVEFILE_REPLACE_EXISTING);
    moved_ = MoveFileExW(widenBestEffort(path_).c_str(), widenBestEffort(away()).c_str(), 0) != 0;
  }
  ~MovedAway() {
    if (!moved_) return;
    DeleteFileW(widenBestEffort(path_).c_str());  // whatever a test put in its place
    MoveFileExW(widenBestEffort(away()).c_str(), widenBestEffort(path_).c_str(), 0);
  }
  bool moved() const { return moved_; }

 private:
  std::string away() const { return path_ + ".away"; }
  std::string path_;
  bool moved_ = false;
};

TEST_F(OpenExternalTest, NamesTheSystemsRundll32WhenItIsMissing) {
  const std::string rundll32 = systemRundll32();
  Error e;
  {
    MovedAway away(rundll32);
    ASSERT_TRUE(away.moved());
    e = openExternal("tel:+33123456789");
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(lower(e.text()),
            lower("cannot start " + rundll32 + ": " + systemErrorText(ERROR_FILE_NOT_FOUND)));
  // Not one of the rundll32 copies on PATH or in the current folder.
  expectNothingStarted();
}

// The recorder in the place of the system folder's rundll32.exe sees the
// command line that the opener wrote. Wine runs a program there as it is
// only with the override "rundll32.exe=n,b" (otherwise it runs its own
// rundll32 whatever the file holds), and takes it from the environment
// that this process started with: CTest sets it.
TEST_F(OpenExternalTest, GivesTheSystemsRundll32TheAddressAsItIs) {
  ASSERT_NE(narrow(getEnv(L"WINEDLLOVERRIDES").value_or(L"")).find("rundll32.exe=n"),
            std::string::npos)
      << "start this test with rundll32.exe=n,b in WINEDLLOVERRIDES";
  const std::string rundll32 = systemRundll32();
  MovedAway away(rundll32);
  ASSERT_TRUE(away.moved());
  test::copyFile(test::testDirectory() + "\\recorder.exe", rundll32);
  for (const std::string address : {
           "tel:+33123456789",
           "tel:+33%20&calc|x^y<z>\\",
           "tel:1;ext=2?a='b'&c=\\\\server\\share\\",
       }) {
    SCOPED_TRACE(address);
    clearRecords();
    const Error e = openExternal(address);
    ASSERT_FALSE(e) << e.text();
    const std::vector<Record> got = waitForRecords(1);
    if (got.size() != 1) continue;
    Record r = got[0];
    EXPECT_EQ(lower(r["module"]), lower(rundll32));
    EXPECT_EQ(r["cmdline"], "rundll32 url.dll,FileProtocolHandler " + address);
    // rundll32 itself has no window; its show state is for the handler.
    EXPECT_EQ(r["show"], std::to_string(SW_SHOWNORMAL));
    EXPECT_EQ(r["stdin"], "char");
    EXPECT_EQ(r["probe"], "none");
  }
}

}  // namespace
}  // namespace mirovela
