/*
 * Turns a runtime trace into reply counts and searches the system's process list for what is still
 * running. readReplies goes through the trace line by line and compares each reply script with the
 * text replyScriptFor builds for the next call id. Both process queries go through forEachProcess,
 * which takes a new snapshot each time, so an answer holds for that moment only.
 */
#include "endurance_support_win.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "win_test_support.h"

namespace mirovela::test {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    // OpenProcess reports failure as null, CreateToolhelp32Snapshot as INVALID_HANDLE_VALUE;
    // neither may be closed.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring imagePath(DWORD pid) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  wchar_t buf[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(buf));
  if (!QueryFullProcessImageNameW(process.get(), 0, buf, &size)) return {};
  // On success size has become the length without the terminator.
  return std::wstring(buf, size);
}

template <class Fn>
void forEachProcess(Fn&& fn) {
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry))
    fn(entry);
}

}  // namespace

std::string replyScriptFor(long long id, const std::string& settle) {
  const std::string n = std::to_string(id);
  // settle is written as a call, "reject(<argument>)": the reply passes its
  // name and its argument to window._rpc.settle.
  const std::size_t open = settle.find('(');
  // For id 1 and resolve("x"), open is 7 and the size 12, so 3 characters from index 8 give "x"
  // with its quotes, without the closing parenthesis.
  return "window._rpc.settle(" + n + ",\"" + settle.substr(0, open) + "\"," +
         settle.substr(open + 1, settle.size() - open - 2) + ")";
}

Replies readReplies(const std::string& tracePath, const std::string& settle) {
  Replies r;
  bool stillInOrder = true;
  for (const auto& line : splitLines(readFile(tracePath))) {
    if (line.empty()) continue;
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    const std::string call = entry.is_object() ? entry.value("call", std::string()) : std::string();
    // Any later non-empty line, even one that does not parse, takes the mark back from an earlier
    // Script.end.
    r.endIsLast = false;
    if (call == "Script.end") {
      r.scenarioEnded = true;
      r.endIsLast = true;
      continue;
    }
    if (call != "WebView.ExecuteScript") continue;
    ++r.count;
    const std::string script = entry.value("script", std::string());
    // The running count doubles as the expected id; after the first mismatch, scripts are only
    // counted.
    if (stillInOrder && script == replyScriptFor(static_cast<long long>(r.count), settle)) {
      ++r.inOrder;
    } else if (stillInOrder) {
      stillInOrder = false;
      r.firstWrong = script;
    }
  }
  return r;
}

std::vector<DWORD> processesRunningFrom(const std::string& folder) {
  std::wstring prefix = lower(wideText(folder));
  // The closing backslash keeps C:\run from matching C:\run2\a.exe.
  if (!prefix.empty() && prefix.back() != L'\\') prefix += L'\\';
  std::vector<DWORD> found;
  forEachProcess([&](const PROCESSENTRY32W& entry) {
    const std::wstring path = lower(imagePath(entry.th32ProcessID));
    if (path.rfind(prefix, 0) == 0) found.push_back(entry.th32ProcessID);
  });
  return found;
}

bool processRunning(DWORD pid) {
  bool running = false;
  forEachProcess(
      [&](const PROCESSENTRY32W& entry) { running = running || entry.th32ProcessID == pid; });
  return running;
}

unsigned long long fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wideText(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace mirovela::test
