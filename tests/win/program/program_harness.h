// Runs the real program under Wine against the test WebView2 runtime (by
// default through Microsoft's loader inside it, which the machine policy
// for the run's own program file name leads to the runtime's folder) and
// collects what happened: the runtime's trace of browser calls, the exit
// status and the log on standard error.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "win_test_support.h"

namespace mirovela::test {

// The runtime's entry, as Microsoft's loader inside the program calls it
// once the machine policy has led it to the test runtime's folder, and the
// address the program starts on.
inline constexpr char kEnvironmentEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr char kStartUrl[] = "https://www.mirovela.fr/webe/index.php";

struct ProgramOptions {
  // From the test directory: by default the program that users get, with
  // Microsoft's loader inside. Each run copies it under a file name of its
  // own, mirovela-<pid>-<n>.exe, with nothing beside it unless told.
  std::string program = "mirovela_shipped.exe";
  // Microsoft's machine policy for that file name points its loader at the
  // test runtime's folder for the length of the run.
  bool runtimeFolderPolicy = true;
  // A file from the test directory copied beside the program as
  // WebView2Loader.dll (for instance "WebView2Loader.dll", the test runtime,
  // or "microsoft\\WebView2Loader.dll"); empty: none.
  std::string beside;
  std::vector<std::string> script;  // scenario lines, started at navigation
  std::string fail;                 // MIROVELA_FAKE_FAIL
  int delayMs = 0;                  // MIROVELA_FAKE_DELAY_MS
  EnvChanges env;                   // more changes; LOCALAPPDATA defaults to a temp folder
  std::string workingDirectory;     // default: the run's temp folder
  // The run's bound: a scenario takes seconds, more on a loaded machine.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Called while the program runs (after it started); the run then waits
  // for it to end.
  std::function<void(class ProgramRun&)> whileRunning;
};

class ProgramRun {
 public:
  explicit ProgramRun(ProgramOptions options);

  std::optional<DWORD> exitCode;  // nullopt: still running at the time-out (then killed)
  std::string log;                // standard error, without its start line
  std::string startLine;          // that line ("... Mirovela 1.0.0, WebView2 runtime ..."), if any
  std::vector<nlohmann::json> trace() const;
  // The "call" names of the trace, in order.
  std::vector<std::string> calls() const;
  // The first trace entry with this call name, or null.
  nlohmann::json first(const std::string& call) const;
  std::vector<nlohmann::json> all(const std::string& call) const;

  // While running:
  DWORD pid() const { return child_ ? child_->pid() : 0; }
  bool running() const;
  HWND mainWindow() const;  // the "webview" window, or null
  // Until the trace has the call (n times); giving up, they say so.
  bool waitForCall(const std::string& call, std::chrono::milliseconds t = kPatience) const;
  bool waitForCallCount(const std::string& call, std::size_t n,
                        std::chrono::milliseconds t = kPatience) const;

  const std::string& localAppData() const { return localAppData_; }
  const std::string& fileName() const { return fileName_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string fileName_;
  std::unique_ptr<RuntimeFolderPolicy> policy_;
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
// Presses the box's button with this text, as a click does; false when it has none.
bool pressButton(const MessageBoxInfo& box, const std::string& text);
// Waits for the program's box, reads it and dismisses it, so that the run
// goes on to its end; none when the program ended without one.
std::optional<MessageBoxInfo> takeMessageBox(const ProgramRun& run);

// The log line's text after its date-and-time prefix, checking the prefix.
std::vector<std::string> logTexts(const std::string& log);

}  // namespace mirovela::test
