// Runs the real program under Wine against the test WebView2 runtime and
// collects what happened: the runtime's trace of browser calls, the exit
// status and the log on standard error.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "win_test_support.h"

namespace mirovela::test {

struct ProgramOptions {
  std::string program = "mirovela.exe";        // from the test directory
  bool runtimeBeside = true;                   // a WebView2Loader.dll beside it:
  std::string runtime = "WebView2Loader.dll";  // this one, from the test directory
  std::vector<std::string> script;             // scenario lines, started at navigation
  std::string fail;                            // MIROVELA_FAKE_FAIL
  int delayMs = 0;                             // MIROVELA_FAKE_DELAY_MS
  EnvChanges env;                // more changes; LOCALAPPDATA defaults to a temp folder
  std::string workingDirectory;  // default: the run's temp folder
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Called while the program runs (after it started); the run then waits
  // for it to end.
  std::function<void(class ProgramRun&)> whileRunning;
};

class ProgramRun {
 public:
  explicit ProgramRun(ProgramOptions options);

  std::optional<DWORD> exitCode;  // nullopt: still running at the time-out (then killed)
  std::string log;                // standard error
  std::vector<nlohmann::json> trace() const;
  // The "call" names of the trace, in order.
  std::vector<std::string> calls() const;
  // The first trace entry with this call name, or null.
  nlohmann::json first(const std::string& call) const;
  std::vector<nlohmann::json> all(const std::string& call) const;

  // While running:
  DWORD pid() const { return child_ ? child_->pid() : 0; }
  HWND mainWindow() const;  // the "webview" window, or null
  bool waitForCall(const std::string& call,
                   std::chrono::milliseconds t = std::chrono::seconds(20)) const;
  bool waitForCallCount(const std::string& call, std::size_t n,
                        std::chrono::milliseconds t = std::chrono::seconds(20)) const;

  const std::string& localAppData() const { return localAppData_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string tracePath_;
  std::string localAppData_;
  std::unique_ptr<Child> child_;
};

// The message box of a process, if one is showing.
struct MessageBoxInfo {
  HWND window = nullptr;
  std::string caption;
  std::string text;
  bool hasIcon = false;
  std::vector<std::string> buttons;
};
std::optional<MessageBoxInfo> findMessageBox(DWORD pid);
void dismissMessageBox(const MessageBoxInfo& box);

// The log line's text after its date-and-time prefix, checking the prefix.
std::vector<std::string> logTexts(const std::string& log);

}  // namespace mirovela::test
