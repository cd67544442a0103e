/*
 * Turns environment variables into settings and appends records of calls and windows to a trace
 * file as JSON lines. loadConfig() fills one process-wide Config that the rest reads through
 * config(); until then the defaults stand, the trace path is empty and nothing is written. A line
 * starts in callLine() and ends in trace(), which checks the hold flag, the path and the filter
 * before it serialises anything. An unfiltered trace then opens and closes the file around the
 * line, while a filtered one writes through a handle kept open. Window snapshots take the same
 * path, one line per window.
 */
#include "trace_win.h"

#include <cstdio>
#include <vector>

#include "base/wide_win.h"
#include "scenario.h"
#include "scheduler_win.h"

namespace mirovela::fake {
namespace {

// The one writable view of the settings. loadConfig() writes through it and config() hands it out
// as const, so a reference kept from config() shows the new values after a reload.
Config& mutableConfig() {
  static Config* c = new Config;  // lives until the process ends
  return *c;
}

// An unset variable and one set to nothing both come back as an empty string, so callers treat
// them alike. When the value fits, the call returns its length without the terminator, which is
// below the buffer size; otherwise it returns the size needed and the loop asks again, since the
// value may have changed in between.
std::wstring environmentValue(const wchar_t* name) {
  std::vector<wchar_t> buf(256);
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
}

// "a,b,c" to its non-empty items.
std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // For "a,,b" the ranges found are [0,1), [2,2) and [3,4); the middle one is empty and skipped.
    // The last item ends at text.size(), which puts start one past it and ends the loop.
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whether the filter lets this line through. A long run that only counts a
// few kinds of call would otherwise pay a file open and close for every
// line it does not look at.
bool passesFilter(const Json& line) {
  const auto& only = config().traceOnly;
  if (only.empty()) return true;
  const auto it = line.find("call");
  // With a filter set, a line that has no text under "call" cannot match and is dropped.
  if (it == line.end() || !it->is_string()) return false;
  const auto& name = it->get_ref<const std::string&>();
  for (const auto& wanted : only)
    if (wanted == name) return true;
  return false;
}

// The trace file of a filtered trace, opened at its first line and kept
// open while the path stays the same: under Wine an open and a close cost
// about 1 ms together, most of what a line costs. Each line is still one
// WriteFile, so the file can be read while the program runs and keeps
// every line written before an abrupt end.
class KeptTraceFile {
 public:
  KeptTraceFile() = default;
  KeptTraceFile(const KeptTraceFile&) = delete;
  KeptTraceFile& operator=(const KeptTraceFile&) = delete;
  ~KeptTraceFile() { close(); }

  void append(const std::wstring& path, const std::string& text) {
    // A reload may have changed the path. The new one is remembered even when its open fails, so
    // later lines for it stop at the handle check below instead of trying the open again.
    if (path != path_) {
      close();
      // Append access puts each write at the file's current end. Sharing deletion lets others
      // rename or remove the file although this handle stays open between lines.
      file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      path_ = path;
    }
    if (file_ == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

 private:
  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    path_.clear();
  }
  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

KeptTraceFile& keptTraceFile() {
  static KeptTraceFile file;
  return file;
}

}  // namespace

void loadConfig() {
  Config& c = mutableConfig();
  c.tracePath = environmentValue(L"MIROVELA_FAKE_TRACE");
  c.traceOnly = commaList(narrow(environmentValue(L"MIROVELA_FAKE_TRACE_FILTER")));
  c.scriptPath = environmentValue(L"MIROVELA_FAKE_SCRIPT");
  c.faults = parseFaults(narrow(environmentValue(L"MIROVELA_FAKE_FAIL")));
  const std::wstring delay = environmentValue(L"MIROVELA_FAKE_DELAY_MS");
  c.delayMs = delay.empty() ? 0 : static_cast<unsigned>(wcstoul(delay.c_str(), nullptr, 10));
  const std::wstring scriptDelay = environmentValue(L"MIROVELA_FAKE_SCRIPT_DELAY_MS");
  c.scriptDelayMs =
      scriptDelay.empty() ? -1 : static_cast<int>(wcstoul(scriptDelay.c_str(), nullptr, 10));
  c.network = !environmentValue(L"MIROVELA_FAKE_NETWORK").empty();
  c.exitAgain = narrow(environmentValue(L"MIROVELA_FAKE_EXIT_AGAIN"));
  // Base 0 takes the notation from the prefix: "10" is 10, "0x10" is 16 and "010" is 8. The
  // fallback is used for an empty value alone, so where it is -1 a given "0" stays distinct from
  // no setting.
  const auto number = [](const wchar_t* name, long long otherwise) -> long long {
    const std::wstring v = environmentValue(name);
    return v.empty() ? otherwise : static_cast<long long>(wcstoull(v.c_str(), nullptr, 0));
  };
  c.profileHeldMs = static_cast<int>(number(L"MIROVELA_FAKE_PROFILE_HELD_MS", -1));
  c.profileHeldEnv = !environmentValue(L"MIROVELA_FAKE_PROFILE_HELD_ENV").empty();
  c.noEnvironment5 = !environmentValue(L"MIROVELA_FAKE_NO_ENVIRONMENT5").empty();
  const std::wstring late = environmentValue(L"MIROVELA_FAKE_LATE_COMPLETIONS");
  // The flag is kept apart from the code because 0 is itself a valid HRESULT. The digits are read
  // as hex with or without a prefix, so "8007139f" gives 0x8007139f.
  c.lateCompletions = !late.empty();
  c.lateCompletionHr = static_cast<std::uint32_t>(wcstoul(late.c_str(), nullptr, 16));
  c.remakeConnectivity = number(L"MIROVELA_FAKE_REMAKE_CONNECTIVITY", -1);
  c.navigationMs = static_cast<int>(number(L"MIROVELA_FAKE_NAVIGATION_MS", -1));
  c.unreachableMs = static_cast<unsigned>(number(L"MIROVELA_FAKE_UNREACHABLE_MS", 0));
  c.unreachableStatus = static_cast<std::int32_t>(number(L"MIROVELA_FAKE_UNREACHABLE_STATUS", 12));
}

const Config& config() { return mutableConfig(); }

// *hr is written only when the step is listed; otherwise the caller's value stays as it was.
bool faultAt(const char* step, HRESULT* hr) {
  const auto& faults = config().faults;
  const auto it = faults.find(step);
  if (it == faults.end()) return false;
  *hr = static_cast<HRESULT>(it->second);
  return true;
}

Json callLine(const char* call) {
  Json line;
  line["call"] = call;
  return line;
}

namespace {
// A flag, not a count: a single holdTrace(false) releases the trace however many holds came before
// it.
bool g_traceHeld = false;
}  // namespace

void holdTrace(bool held) { g_traceHeld = held; }

bool tracing() { return !g_traceHeld && !config().tracePath.empty(); }

void trace(const Json& line) {
  if (g_traceHeld) return;
  const std::wstring& path = config().tracePath;
  if (path.empty() || !passesFilter(line)) return;
  // Without an indent the record stays on one line, and line breaks inside texts are escaped, so
  // the newline added here is what separates records. Bytes that are not valid UTF-8 are replaced;
  // the default handler would throw.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  if (!config().traceOnly.empty()) {
    keptTraceFile().append(path, text);
    return;
  }
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
  return buf;
}

std::string hexHresult(HRESULT hr) { return hex32(static_cast<std::uint32_t>(hr)); }

std::string hexHandle(const void* h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
  return buf;
}

std::string utf8(const wchar_t* text) { return narrow(text); }

// Keeps a null pointer (JSON null) distinct from an empty text ("") in the trace.
Json textOrNull(const wchar_t* text) {
  if (!text) return nullptr;
  return narrow(text);
}

namespace {

std::string className(HWND hwnd);

// The system gives every thread with windows hidden input-method windows
// of its own; they are not the program's.
bool isSystemWindow(HWND hwnd) {
  const std::string name = className(hwnd);
  return name == "IME" || name == "MSCTFIME UI";
}

// out is the vector that traceWindowSnapshot() passes in. TRUE keeps the enumeration going after a
// skipped window too. While schedulerWindow() is still null, comparing with it excludes nothing.
BOOL CALLBACK collectWindow(HWND hwnd, LPARAM out) {
  if (hwnd != schedulerWindow() && !isSystemWindow(hwnd))
    reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
  return TRUE;
}

std::string windowText(HWND hwnd) {
  // Room for the terminator and one spare unit, so the buffer is never empty. A read that fails
  // gives n = 0 and so an empty caption.
  std::vector<wchar_t> buf(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 2);
  const int n = GetWindowTextW(hwnd, buf.data(), static_cast<int>(buf.size()));
  return narrow(std::wstring_view(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0));
}

std::string className(HWND hwnd) {
  // 256 characters, the longest class name Windows accepts, and the terminator.
  wchar_t buf[257];
  const int n = GetClassNameW(hwnd, buf, 257);
  return narrow(std::wstring_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

}  // namespace

void traceWindowSnapshot(const char* at) {
  // Skipped, windows and all, when no line of it would be written.
  if (!tracing() || !passesFilter(Json{{"call", "window-snapshot"}})) return;
  std::vector<HWND> windows;
  EnumThreadWindows(GetCurrentThreadId(), collectWindow, reinterpret_cast<LPARAM>(&windows));
  if (windows.empty()) {
    Json line = callLine("window-snapshot");
    line["at"] = at;
    line["count"] = 0;
    trace(line);
    return;
  }
  // Read once before the loop, so all lines of a snapshot are compared with the same two windows.
  const HWND focus = GetFocus();
  const HWND foreground = GetForegroundWindow();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const HWND hwnd = windows[i];
    RECT r{};
    GetWindowRect(hwnd, &r);
    const auto icon = GetClassLongPtrW(hwnd, GCLP_HICON);
    const auto smallIcon = GetClassLongPtrW(hwnd, GCLP_HICONSM);
    Json line = callLine("window-snapshot");
    line["at"] = at;
    line["index"] = i;
    line["count"] = windows.size();
    line["hwnd"] = hexHandle(hwnd);
    line["class"] = className(hwnd);
    line["caption"] = windowText(hwnd);
    line["style"] = hex32(static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE)));
    line["exStyle"] = hex32(static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
    line["rect"] = {r.left, r.top, r.right, r.bottom};
    line["visible"] = IsWindowVisible(hwnd) ? 1 : 0;
    line["focus"] = focus == hwnd ? 1 : 0;
    line["foreground"] = foreground == hwnd ? 1 : 0;
    line["classIcon"] = icon ? 1 : 0;
    line["classSmallIcon"] = smallIcon ? 1 : 0;
    // Two absent icons are both 0 and compare equal, so this value means something only together
    // with the two flags before it.
    line["iconsEqual"] = icon == smallIcon ? 1 : 0;
    trace(line);
  }
}

}  // namespace mirovela::fake
