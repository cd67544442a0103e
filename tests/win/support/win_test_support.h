// Helpers shared by the Windows test programs that run under Wine.
#pragma once

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirovela::test {

// How long a test waits for something that is bound to come: an event that
// takes a second on an idle machine can take many times that on a loaded
// two-core one, so only something that never comes reaches this.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(90);

// Folder of the running test program (where the tested binaries sit).
std::string testDirectory();

// A new empty folder under the system temp folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

void copyFile(const std::string& from, const std::string& to);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);

// Environment changes for a child: a value sets the variable, nullopt
// removes it. Everything else is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A started child process, its standard error going to a file. With a
// start position, a window that the child lets the system place goes
// there (STARTF_USEPOSITION), as a shortcut's or a launcher's would.
class Child {
 public:
  Child(const std::string& program, const std::string& commandLine, const EnvChanges& env,
        const std::string& workingDirectory = {},
        std::optional<POINT> startPosition = std::nullopt);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }
  // The exit status, or nullopt if it had not ended within the time (said
  // on standard error).
  std::optional<DWORD> wait(std::chrono::milliseconds timeout = kPatience);
  void kill();
  // What the child wrote to standard error so far.
  std::string stderrText() const;

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::string stderrPath_;
};

// The top-level windows of a process.
std::vector<HWND> windowsOfProcess(DWORD pid);

// Says on standard error what a wait gave up on, and after how long.
void reportGivingUp(const std::string& what, std::chrono::milliseconds waited);

// Polls until pred() is true, which ends the wait, or the time is up;
// returns the last pred(). Giving up, it says what it waited for.
template <class Pred>
bool waitFor(const std::string& what, Pred pred, std::chrono::milliseconds timeout = kPatience) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    Sleep(20);
  }
  if (pred()) return true;
  reportGivingUp(what, timeout);
  return false;
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = kPatience) {
  return waitFor("a condition of the test", pred, timeout);
}

// The test runtime laid out as a runtime folder
// (EBWebView\x64\EmbeddedBrowserWebView.dll) beside the tests.
std::string testRuntimeFolder();

// Microsoft's machine policy that points its loader at a runtime folder,
// for one program file name (for instance "mirovela-12-3.exe"), set for the
// life of the object and removed after. A name of its own per test keeps
// every other program in the shared prefix from seeing it.
class RuntimeFolderPolicy {
 public:
  RuntimeFolderPolicy(const std::string& programFileName, const std::string& folder);
  ~RuntimeFolderPolicy();
  RuntimeFolderPolicy(const RuntimeFolderPolicy&) = delete;
  RuntimeFolderPolicy& operator=(const RuntimeFolderPolicy&) = delete;

 private:
  std::wstring name_;
};

// A file name no other program run of this process or another one uses:
// prefix-<pid>-<n>.exe.
std::string uniqueProgramName(const std::string& prefix);

std::string narrowText(const std::wstring& text);

// The program's log without its start line (the first line, when it is
// "<date> <time> Mirovela <version>, WebView2 runtime <version>, profile
// <folder>"), which a start that works writes and which the tests of the
// start check on their own; that line goes to startLine when given.
std::string withoutStartLine(const std::string& log, std::string* startLine = nullptr);
std::wstring wideText(const std::string& text);

}  // namespace mirovela::test
