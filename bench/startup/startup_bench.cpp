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
// folder is new each run). The test runtime completes at once.
//
// A round starts each program three times, in an order that turns from
// one start to the next, and takes each program's median start of the
// round; a figure is the median over rounds of the round's ratio against
// its baselines, with the 10th and 90th percentiles. One start a round
// would leave a ratio at the mercy of a single slow start of either side.
// Beside the minimal window program, the minimal WebView2 host
// (mirovela-host.exe, bench/startup/minimal_host.cpp) does the same
// mandatory work as the program, and the same program built to ask for
// the browser's environment only once its window shows
// (mirovela-order.exe, bench/startup/window_first.cpp) says what asking
// first costs the window. A program is ended once measured: a closed
// window costs Wine two seconds on a display without a window manager,
// which would only lengthen the rounds. Prints one JSON object with the
// median and spread of each figure in milliseconds, and the peak working
// set of each program at rest.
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

Sample runOnce(const std::wstring& exe, const std::wstring& trace, bool waitNavigate, int index,
               bool atRest, const std::wstring& log = {}, const std::wstring& arguments = {}) {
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
  if (atRest) {
    Sleep(300);  // at rest after start-up
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc))
      s.peakWorkingSet = pmc.PeakWorkingSetSize;
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return s;
}

constexpr wchar_t kPolicyKey[] =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
constexpr wchar_t kProgramName[] = L"mirovela-bench.exe";
constexpr wchar_t kOrderName[] = L"mirovela-order.exe";
constexpr wchar_t kHostName[] = L"mirovela-host.exe";
const wchar_t* const kPolicyNames[] = {kProgramName, kOrderName, kHostName};

// The policy value for the program's file name, removed again at the end.
class RuntimeFolderPolicy {
 public:
  explicit RuntimeFolderPolicy(const std::wstring& folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    ok_ = true;
    for (const wchar_t* name : kPolicyNames)
      ok_ =
          ok_ && RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                DWORD((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~RuntimeFolderPolicy() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      for (const wchar_t* name : kPolicyNames) RegDeleteValueW(key, name);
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
  // The fair baseline: the minimal WebView2 host (bench/startup/minimal_host.cpp),
  // Microsoft's loader loaded by name, led to the same runtime by the same
  // policy, making the same environment, controller and navigation.
  wchar_t loader[MAX_PATH];
  if (argc > 3) {
    MultiByteToWideChar(CP_UTF8, 0, argv[3], -1, loader, MAX_PATH);
  } else if (!GetFullPathNameW((dir + L"\\..\\wintests\\microsoft\\WebView2Loader.dll").c_str(),
                               MAX_PATH, loader, nullptr)) {
    return 2;
  }
  const std::wstring host = dir + L"\\bench-app\\" + kHostName;
  const std::wstring hostArguments =
      L" \"" + std::wstring(loader) + L"\" \"https://www.mirovela.fr/webe/index.php\"";
  const RuntimeFolderPolicy policy(folder);
  if (!policy.ok()) {
    std::fprintf(stderr, "cannot set the runtime folder policy\n");
    return 2;
  }

  const std::wstring order = dir + L"\\bench-app\\" + kOrderName;
  constexpr int kStarts = 3;  // of each program in a round
  std::vector<double> shown, navigate, base, result, peak, basePeak, fairPeak, orderShown,
      orderNavigate;
  std::vector<double> ratioShown, ratioNavigate, ratioResult, overBase, overFair, ratioOrderShown,
      ratioOrderNavigate, hostShown, hostNavigate, ratioHostShown, ratioHostNavigate;
  for (int i = 0; i < runs + 1; ++i) {
    std::vector<Sample> b, p, f, e, o;
    for (int k = 0; k < kStarts; ++k) {
      // The order turns from one start to the next, so that no program
      // always comes after the same one.
      for (int j = 0; j < 5; ++j) {
        const int index = (i * kStarts + k) * 5 + j;
        switch ((j + k + i) % 5) {
          case 0:
            b.push_back(runOnce(baseline, trace, false, index, true));
            break;
          case 1:
            p.push_back(runOnce(program, trace, true, index, true));
            break;
          case 2:
            f.push_back(runOnce(host, trace, true, index, true, {}, hostArguments));
            break;
          case 3:
            e.push_back(runOnce(shipped, trace, false, index, false, shippedLog));
            break;
          case 4:
            o.push_back(runOnce(order, trace, true, index, false));
            break;
        }
      }
    }
    if (i == 0) continue;  // the first round warms Wine's own caches for all
    const auto failed = [](const std::vector<Sample>& v, double Sample::*figure) {
      return std::any_of(v.begin(), v.end(), [&](const Sample& x) { return x.*figure < 0; });
    };
    if (failed(p, &Sample::shownMs) || failed(p, &Sample::navigateMs) ||
        failed(b, &Sample::shownMs) || failed(f, &Sample::shownMs) ||
        failed(f, &Sample::navigateMs) || failed(e, &Sample::resultMs) ||
        failed(o, &Sample::shownMs) || failed(o, &Sample::navigateMs)) {
      std::fprintf(stderr, "a start did not reach its figure within 30 s (round %d)\n", i);
      return 3;
    }
    const auto median = [](const std::vector<Sample>& v, auto figure) {
      std::vector<double> values;
      for (const Sample& x : v) values.push_back(double(x.*figure));
      return stats(values).median;
    };
    const double pShown = median(p, &Sample::shownMs), pNav = median(p, &Sample::navigateMs);
    const double bShown = median(b, &Sample::shownMs), eResult = median(e, &Sample::resultMs);
    const double oShown = median(o, &Sample::shownMs), oNav = median(o, &Sample::navigateMs);
    const double pPeak = median(p, &Sample::peakWorkingSet);
    const double bPeak = median(b, &Sample::peakWorkingSet);
    const double fPeak = median(f, &Sample::peakWorkingSet);
    const double fShown = median(f, &Sample::shownMs), fNav = median(f, &Sample::navigateMs);
    hostShown.push_back(fShown);
    hostNavigate.push_back(fNav);
    ratioHostShown.push_back(pShown / fShown);
    ratioHostNavigate.push_back(pNav / fNav);
    shown.push_back(pShown);
    navigate.push_back(pNav);
    base.push_back(bShown);
    result.push_back(eResult);
    orderShown.push_back(oShown);
    orderNavigate.push_back(oNav);
    peak.push_back(pPeak);
    basePeak.push_back(bPeak);
    fairPeak.push_back(fPeak);
    ratioShown.push_back(pShown / bShown);
    ratioNavigate.push_back(pNav / bShown);
    ratioResult.push_back(eResult / bShown);
    ratioOrderShown.push_back(pShown / oShown);
    ratioOrderNavigate.push_back(pNav / oNav);
    overBase.push_back(pPeak - bPeak);
    overFair.push_back(pPeak - fPeak);
  }
  std::printf("{\"runs\":%d,\"startsPerRound\":%d", runs, kStarts);
  const std::pair<const char*, const std::vector<double>*> figures[] = {
      {"programShownMs", &shown},
      {"programNavigateMs", &navigate},
      {"embeddedCallMs", &result},
      {"baselineShownMs", &base},
      {"windowFirstShownMs", &orderShown},
      {"windowFirstNavigateMs", &orderNavigate},
      {"ratioShownOverWindowFirst", &ratioOrderShown},
      {"hostShownMs", &hostShown},
      {"hostNavigateMs", &hostNavigate},
      {"ratioShownOverHost", &ratioHostShown},
      {"ratioNavigateOverHost", &ratioHostNavigate},
      {"ratioNavigateOverWindowFirst", &ratioOrderNavigate},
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
