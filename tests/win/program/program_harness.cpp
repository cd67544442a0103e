/*
 * Stages a folder, starts the program there with a changed environment and waits for its end, all
 * inside the ProgramRun constructor, so a finished object already holds the exit code and log. The
 * trace is a file that the accessors read again on each call, which lets a whileRunning callback
 * poll it while the program still writes. The message box functions work on the process from
 * outside, finding windows by class and answering them with posted messages.
 */
#include "program_harness.h"

#include <regex>
#include <stdexcept>

namespace mirovela::test {

ProgramRun::ProgramRun(ProgramOptions options) {
  const std::string app = dir_.file("app");
  CreateDirectoryW(wideText(app).c_str(), nullptr);
  fileName_ = uniqueProgramName("mirovela");
  copyFile(testDirectory() + "\\" + options.program, app + "\\" + fileName_);
  if (!options.beside.empty())
    copyFile(testDirectory() + "\\" + options.beside, app + "\\WebView2Loader.dll");
  // Set before the child starts, because the loader looks the policy up by file name. As a member
  // declared before child_, it is destroyed after it.
  if (options.runtimeFolderPolicy)
    policy_ = std::make_unique<RuntimeFolderPolicy>(fileName_, testRuntimeFolder());

  localAppData_ = dir_.file("local");
  CreateDirectoryW(wideText(localAppData_).c_str(), nullptr);
  tracePath_ = dir_.file("trace.jsonl");

  // An empty optional leaves the variable unset, so a value in the tests' own environment does not
  // reach the program.
  EnvChanges env{
      {"LOCALAPPDATA", localAppData_},
      {"MIROVELA_FAKE_TRACE", tracePath_},
      {"MIROVELA_FAKE_FAIL", options.fail.empty() ? std::nullopt : std::optional(options.fail)},
      {"MIROVELA_FAKE_DELAY_MS", std::to_string(options.delayMs)},
      {"MIROVELA_FAKE_SCRIPT", std::nullopt}};
  if (!options.script.empty()) {
    std::string text;
    for (const auto& line : options.script) text += line + "\n";
    writeFile(dir_.file("script.txt"), text);
    env["MIROVELA_FAKE_SCRIPT"] = dir_.file("script.txt");
  }
  // Last, so that the caller's values win over the defaults above. localAppData() still names the
  // run's own folder when a caller sets another LOCALAPPDATA.
  for (const auto& [k, v] : options.env) env[k] = v;

  child_ = std::make_unique<Child>(
      app + "\\" + fileName_, fileName_, env,
      options.workingDirectory.empty() ? dir_.path() : options.workingDirectory);
  // Runs inside the constructor, with exitCode and log still empty. The time-out starts counting
  // only once the callback returns.
  if (options.whileRunning) options.whileRunning(*this);
  exitCode = child_->wait(options.timeout);
  if (!exitCode) child_->kill();
  log = withoutStartLine(child_->stderrText(), &startLine);
}

std::vector<nlohmann::json> ProgramRun::trace() const {
  std::vector<nlohmann::json> out;
  for (const auto& line : splitLines(readFile(tracePath_))) {
    if (line.empty()) continue;
    out.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return out;
}

std::vector<std::string> ProgramRun::calls() const {
  std::vector<std::string> out;
  for (const auto& e : trace()) out.push_back(e.value("call", std::string("?")));
  return out;
}

nlohmann::json ProgramRun::first(const std::string& call) const {
  for (const auto& e : trace())
    if (e.value("call", std::string()) == call) return e;
  return nullptr;
}

std::vector<nlohmann::json> ProgramRun::all(const std::string& call) const {
  std::vector<nlohmann::json> out;
  for (const auto& e : trace())
    if (e.value("call", std::string()) == call) out.push_back(e);
  return out;
}

bool ProgramRun::running() const {
  // A wait of zero is a poll: WAIT_TIMEOUT means the process has not ended yet.
  return child_ && WaitForSingleObject(child_->handle(), 0) == WAIT_TIMEOUT;
}

HWND ProgramRun::mainWindow() const {
  for (HWND w : windowsOfProcess(pid())) {
    wchar_t cls[64];
    GetClassNameW(w, cls, 64);
    if (std::wstring(cls) == L"webview") return w;
  }
  return nullptr;
}

bool ProgramRun::waitForCall(const std::string& call, std::chrono::milliseconds t) const {
  return waitForCallCount(call, 1, t);
}

// Counts from the start of the run, not from this call: with 2 such lines already traced, waiting
// for one more takes n = 3.
bool ProgramRun::waitForCallCount(const std::string& call, std::size_t n,
                                  std::chrono::milliseconds t) const {
  return waitFor(
      std::to_string(n) + " trace line(s) " + call + " of " + fileName_,
      [&] { return all(call).size() >= n; }, t);
}

namespace {

std::string windowText(HWND w) {
  wchar_t buf[4096];
  const int n = GetWindowTextW(w, buf, 4096);
  return narrowText(std::wstring(buf, n > 0 ? n : 0));
}

std::string className(HWND w) {
  wchar_t buf[64];
  GetClassNameW(w, buf, 64);
  return narrowText(buf);
}

}  // namespace

std::optional<MessageBoxInfo> findMessageBox(DWORD pid) {
  for (HWND w : windowsOfProcess(pid)) {
    // #32770 is the system's class for dialogs, message boxes included; the first visible one is
    // taken.
    if (className(w) != "#32770" || !IsWindowVisible(w)) continue;
    MessageBoxInfo info;
    info.window = w;
    info.caption = windowText(w);
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      const std::string cls = className(c);
      const LONG style = GetWindowLongW(c, GWL_STYLE);
      if (cls == "Static") {
        // The static type is a number in the low bits, not a flag, so it is masked before
        // comparing.
        if ((style & SS_TYPEMASK) == SS_ICON) {
          info.hasIcon = SendMessageW(c, STM_GETICON, 0, 0) != 0 || IsWindowVisible(c);
        } else if (!windowText(c).empty()) {
          // With several non-empty text controls, the last one read is kept.
          info.text = windowText(c);
        }
      } else if (cls == "Button" && IsWindowVisible(c)) {
        info.buttons.push_back(windowText(c));
      }
    }
    return info;
  }
  return std::nullopt;
}

// Posted, not sent, so the box may still be open when this returns.
void dismissMessageBox(const MessageBoxInfo& box) { PostMessageW(box.window, WM_COMMAND, IDOK, 0); }

bool pressButton(const MessageBoxInfo& box, const std::string& text) {
  for (HWND c = GetWindow(box.window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (className(c) != "Button" || windowText(c) != text) continue;
    // Same form as a real click: control id in the low word, notification in the high word, button
    // handle in lParam.
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), BN_CLICKED),
                 reinterpret_cast<LPARAM>(c));
    return true;
  }
  return false;
}

std::optional<MessageBoxInfo> takeMessageBox(const ProgramRun& run) {
  // A program that ends without its box ends the wait too: a wrong run
  // turns red at once instead of at the bound.
  waitFor("a message box of " + run.fileName() + ", or its end",
          [&] { return findMessageBox(run.pid()).has_value() || !run.running(); });
  // Looked up again because the wait yields no box; after a time-out this can be empty too.
  std::optional<MessageBoxInfo> box = findMessageBox(run.pid());
  if (box) dismissMessageBox(*box);
  return box;
}

std::vector<std::string> logTexts(const std::string& log) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> out;
  for (const auto& line : splitLines(log)) {
    if (line.empty()) continue;
    std::smatch m;
    // Throwing makes a malformed line fail the test instead of dropping out of the result. A
    // stamped "Result: 80070002" comes back as just that text.
    if (!std::regex_match(line, m, prefix))
      throw std::runtime_error("log line without its prefix: " + line);
    out.push_back(m[1]);
  }
  return out;
}

}  // namespace mirovela::test
