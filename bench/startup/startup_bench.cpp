// Start-up figures under Wine: how long from CreateProcess until the
// program's window is visible, and until it asks the browser to navigate,
// against the minimal window program (which also makes its thread a
// single-threaded COM apartment, as the program must) from CreateProcess to
// its window.
//
// The program runs as shipped, with nothing beside it: it maps Microsoft's
// loader from its own image, and the loader hands over to the test runtime
// laid out as a runtime folder, which Microsoft's machine policy
// (HKLM\Software\Policies\Microsoft\Edge\WebView2\BrowserExecutableFolder)
// names for the program's file name, mirovela-bench.exe, for the length of
// the run. A second copy, with no policy for its name, shows how long the
// program takes until Microsoft's loader has failed to find any runtime
// (its "Result:" line, as Wine has none).
//
//   startup_bench.exe RUNS [RUNTIME-FOLDER]
//
// RUNTIME-FOLDER defaults to ..\wintests\runtime beside this program.
// Each run copies nothing and caches nothing between runs beyond what a
// real second start would have (the files stay where they are, the profile
// folder is new each run). The test runtime completes at once. Prints one
// JSON object with the median and spread of each figure in milliseconds,
// and the peak working set of each program at rest.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::wstring here() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

bool visibleWindowOf(DWORD pid) {
  struct S {
    DWORD pid;
    bool found;
  } s{pid, false};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<S*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == s->pid && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == nullptr) {
          wchar_t cls[32];
          GetClassNameW(w, cls, 32);
          if (std::wstring(cls) != L"#32770") s->found = true;
        }
        return !s->found;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

bool fileHas(const std::wstring& path, const char* needle) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(needle) != std::string::npos;
}

struct Sample {
  double shownMs = -1, navigateMs = -1, resultMs = -1;
  SIZE_T peakWorkingSet = 0;
};

void closeWindowsOf(DWORD pid) {
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == static_cast<DWORD>(p)) PostMessageW(w, WM_CLOSE, 0, 0);
        return TRUE;
      },
      static_cast<LPARAM>(pid));
}

Sample runOnce(const std::wstring& exe, const std::wstring& trace, bool waitNavigate, int index,
               const std::wstring& log = {}, const std::wstring& arguments = {}) {
  Sample s;
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::wstring local = std::wstring(tmp) + L"mirovela-bench-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(index);
  CreateDirectoryW(local.c_str(), nullptr);
  SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
  SetEnvironmentVariableW(L"MIROVELA_FAKE_TRACE", trace.c_str());
  // Only the line watched for: an unfiltered trace line costs the program
  // about 1 ms under Wine, twenty of them before the navigation.
  SetEnvironmentVariableW(L"MIROVELA_FAKE_TRACE_FILTER", L"WebView.Navigate");
  DeleteFileW(trace.c_str());

  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  HANDLE logFile = INVALID_HANDLE_VALUE;
  if (!log.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    logFile = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          CREATE_ALWAYS, 0, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = logFile;
  }
  std::wstring cmd = L"\"" + exe + L"\"" + arguments;
  const auto t0 = Clock::now();
  const BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, !log.empty(), 0,
                                      nullptr, nullptr, &si, &pi);
  if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);
  if (!started) return s;
  const auto deadline = t0 + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (s.shownMs < 0 && visibleWindowOf(pi.dwProcessId))
      s.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (waitNavigate && s.navigateMs < 0 && fileHas(trace, "\"WebView.Navigate\""))
      s.navigateMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!log.empty() && s.resultMs < 0 && fileHas(log, "Result: "))
      s.resultMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (s.shownMs >= 0 && (!waitNavigate || s.navigateMs >= 0) && (log.empty() || s.resultMs >= 0))
      break;
    // A moment between looks: a loop without one keeps Wine's server busy
    // with window lists and file reads, and slows the very start it times.
    if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0) break;
  }
  Sleep(300);  // at rest after start-up
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc))
    s.peakWorkingSet = pmc.PeakWorkingSetSize;
  closeWindowsOf(pi.dwProcessId);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return s;
}

constexpr wchar_t kPolicyKey[] =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
constexpr wchar_t kProgramName[] = L"mirovela-bench.exe";

// The policy value for the program's file name, removed again at the end.
class RuntimeFolderPolicy {
 public:
  explicit RuntimeFolderPolicy(const std::wstring& folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    ok_ =
        RegSetValueExW(key, kProgramName, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       DWORD((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~RuntimeFolderPolicy() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(key, kProgramName);
      RegCloseKey(key);
    }
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Median, 10th and 90th percentiles (linear between ranks), extremes.
struct Stats {
  double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};

double percentile(const std::vector<double>& sorted, double q) {
  const double at = q * double(sorted.size() - 1);
  const size_t below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - double(below));
}

Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = percentile(v, 0.5);
  s.p10 = percentile(v, 0.1);
  s.p90 = percentile(v, 0.9);
  s.min = v.front();
  s.max = v.back();
  return s;
}

std::string json(const char* name, const std::vector<double>& values) {
  const Stats s = stats(values);
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "\"%s\":{\"median\":%.4f,\"p10\":%.4f,\"p90\":%.4f,\"min\":%.4f,\"max\":%.4f}",
                name, s.median, s.p10, s.p90, s.min, s.max);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const std::wstring dir = here();
  const std::wstring program = dir + L"\\bench-app\\" + kProgramName;
  const std::wstring baseline = dir + L"\\minimal_window.exe";
  const std::wstring trace = dir + L"\\bench-app\\trace.jsonl";
  const std::wstring shipped = dir + L"\\bench-alone\\mirovela.exe";
  const std::wstring shippedLog = dir + L"\\bench-alone\\log.txt";

  wchar_t folder[MAX_PATH];
  if (argc > 2) {
    MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, folder, MAX_PATH);
  } else if (!GetFullPathNameW((dir + L"\\..\\wintests\\runtime").c_str(), MAX_PATH, folder,
                               nullptr)) {
    return 2;
  }
  // The fair baseline for memory: the minimal program holding Microsoft's
  // loader and the runtime's DLL, as the shell must (loaded by name here:
  // the same DLLs and what they bring in).
  wchar_t loader[MAX_PATH];
  if (argc > 3) {
    MultiByteToWideChar(CP_UTF8, 0, argv[3], -1, loader, MAX_PATH);
  } else if (!GetFullPathNameW((dir + L"\\..\\wintests\\microsoft\\WebView2Loader.dll").c_str(),
                               MAX_PATH, loader, nullptr)) {
    return 2;
  }
  const std::wstring fairArguments = L" \"" + std::wstring(loader) + L"\" \"" + folder +
                                     L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll\"";
  const RuntimeFolderPolicy policy(folder);
  if (!policy.ok()) {
    std::fprintf(stderr, "cannot set the runtime folder policy\n");
    return 2;
  }

  // Per round: each program once, in turn, so that drift on the machine
  // hits all of them alike; each figure is taken as the round's ratio (or
  // difference) against the baseline of the same round.
  std::vector<double> shown, navigate, base, result, peak, basePeak, fairPeak;
  std::vector<double> ratioShown, ratioNavigate, ratioResult, overBase, overFair;
  for (int i = 0; i < runs + 1; ++i) {
    Sample b = runOnce(baseline, trace, false, i);
    Sample p = runOnce(program, trace, true, i);
    Sample f = runOnce(baseline, trace, false, i, {}, fairArguments);
    Sample e = runOnce(shipped, trace, false, i, shippedLog);
    if (i == 0) continue;  // the first start warms Wine's own caches for all
    if (p.shownMs < 0 || p.navigateMs < 0 || b.shownMs < 0 || f.shownMs < 0 || e.resultMs < 0) {
      std::fprintf(stderr, "a start did not reach its figure within 30 s (round %d)\n", i);
      return 3;
    }
    shown.push_back(p.shownMs);
    navigate.push_back(p.navigateMs);
    base.push_back(b.shownMs);
    result.push_back(e.resultMs);
    peak.push_back(double(p.peakWorkingSet));
    basePeak.push_back(double(b.peakWorkingSet));
    fairPeak.push_back(double(f.peakWorkingSet));
    ratioShown.push_back(p.shownMs / b.shownMs);
    ratioNavigate.push_back(p.navigateMs / b.shownMs);
    ratioResult.push_back(e.resultMs / b.shownMs);
    overBase.push_back(double(p.peakWorkingSet) - double(b.peakWorkingSet));
    overFair.push_back(double(p.peakWorkingSet) - double(f.peakWorkingSet));
  }
  std::printf("{\"runs\":%d", runs);
  const std::pair<const char*, const std::vector<double>*> figures[] = {
      {"programShownMs", &shown},
      {"programNavigateMs", &navigate},
      {"embeddedCallMs", &result},
      {"baselineShownMs", &base},
      {"programPeakWorkingSetBytes", &peak},
      {"baselinePeakWorkingSetBytes", &basePeak},
      {"fairBaselinePeakWorkingSetBytes", &fairPeak},
      {"ratioShown", &ratioShown},
      {"ratioNavigate", &ratioNavigate},
      {"ratioEmbeddedCall", &ratioResult},
      {"workingSetOverBaselineBytes", &overBase},
      {"workingSetOverFairBaselineBytes", &overFair}};
  for (const auto& [name, values] : figures) std::printf(",%s", json(name, *values).c_str());
  std::printf("}\n");
  return 0;
}
