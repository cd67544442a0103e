// The bridge round trip through the real program under Wine, against a
// bare two-thread PostThreadMessageW ping-pong measured in the same run.
//
//   roundtrip_bench.exe [RUNS [TRIPS [WARMUP [PROGRAM [RUNTIME]]]]]
//
// Defaults: 5 runs of 2000 trips, each after 200 warm-up trips in the same
// process; PROGRAM is mirovela.exe and RUNTIME the test WebView2Loader.dll,
// both found relative to this executable in the build tree. The two are
// copied into a temporary folder of their own and started there with
// LOCALAPPDATA in that folder, so no profile of a real user is touched.
//
// The program gets a scenario of two "pingpong" steps (warm-up, then the
// measured one) for the unbound method "ping", which the bridge answers
// with a rejection without calling anything, so the trip measures the bridge and
// not the work of a bound function; then "close". The runtime times each
// trip with QueryPerformanceCounter and writes one "Script.pingpong" line.
// The baseline and the program alternate, after one discarded run of
// each, so that drift of the machine hits both. Prints one JSON line:
// for each side the median over runs of the per-run figures (trip median,
// mean, 99th percentile), with the smallest and largest run, and the ratio
// of the program's trip median to the baseline's. Beside them, for
// reading the figure, not for the ratio: the part of the program's trip
// spent inside its web message handler, and a one-thread self-post, the
// bare queue hop that the program's reply also makes.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

constexpr char kSource[] = "https://www.mirovela.fr/webe/index.php";

std::wstring here() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring widen(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  return s;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool writeFile(const std::wstring& path, const std::string& text) {
  Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f.h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  return WriteFile(f.h, text.data(), DWORD(text.size()), &n, nullptr) && n == text.size();
}

std::string readFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The last line of text that parses as a JSON object with the given "call"
// (or any object, when call is null).
std::optional<Json> lastJsonLine(const std::string& text, const char* call) {
  std::optional<Json> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    if (call && j.value("call", "") != call) continue;
    found = std::move(j);
  }
  return found;
}

// Starts a command line, optionally collecting its standard output, and
// waits for it to end. Returns the exit code, or -1 if it could not start
// or had to be stopped.
int runProcess(const std::wstring& exe, std::wstring cmd, std::string* out, DWORD timeoutMs) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle readEnd, writeEnd;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (out) {
    if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0)) return -1;
    SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd.h;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, out ? TRUE : FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return -1;
  Handle process(pi.hProcess), thread(pi.hThread);
  if (out) {
    CloseHandle(writeEnd.h);
    writeEnd.h = nullptr;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd.h, buf, sizeof buf, &n, nullptr) && n > 0) out->append(buf, n);
  }
  if (WaitForSingleObject(process.h, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 5000);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  return int(code);
}

struct Side {
  std::vector<double> p50, mean, p99, handlerP50, afterHandlerP50;
};

bool takeSample(const Json& j, unsigned trips, Side* side, const char* who) {
  if (j.value("count", 0u) != trips || j.value("answered", trips) != trips ||
      j.value("mismatched", 0u) != 0 || j.contains("error")) {
    std::fprintf(stderr, "roundtrip_bench: %s gave an unusable result: %s\n", who,
                 j.dump().c_str());
    return false;
  }
  side->p50.push_back(j.value("p50Us", 0.0));
  side->mean.push_back(j.value("meanUs", 0.0));
  side->p99.push_back(j.value("p99Us", 0.0));
  if (j.contains("handlerP50Us")) side->handlerP50.push_back(j.value("handlerP50Us", 0.0));
  if (j.contains("afterHandlerP50Us"))
    side->afterHandlerP50.push_back(j.value("afterHandlerP50Us", 0.0));
  return true;
}

Json spread(std::vector<double> v) {
  if (v.empty()) return nullptr;
  std::sort(v.begin(), v.end());
  const double median =
      v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  auto r = [](double x) { return std::round(x * 1000.0) / 1000.0; };
  return Json{{"median", r(median)}, {"min", r(v.front())}, {"max", r(v.back())}};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const unsigned trips = argc > 2 ? unsigned(std::max(1, std::atoi(argv[2]))) : 2000;
  const unsigned warmup = argc > 3 ? unsigned(std::max(0, std::atoi(argv[3]))) : 200;
  const std::wstring dir = here();
  const std::wstring program = argc > 4 ? widen(argv[4]) : dir + L"\\..\\src\\mirovela.exe";
  const std::wstring runtime =
      argc > 5 ? widen(argv[5]) : dir + L"\\..\\wintests\\WebView2Loader.dll";
  const std::wstring baseline = dir + L"\\pingpong_baseline.exe";

  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::wstring work =
      std::wstring(tmp) + L"mirovela-roundtrip-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring app = work + L"\\app";
  CreateDirectoryW(work.c_str(), nullptr);
  CreateDirectoryW(app.c_str(), nullptr);
  if (!CopyFileW(program.c_str(), (app + L"\\mirovela.exe").c_str(), FALSE) ||
      !CopyFileW(runtime.c_str(), (app + L"\\WebView2Loader.dll").c_str(), FALSE)) {
    std::fprintf(stderr, "roundtrip_bench: cannot copy %s and %s\n", narrow(program).c_str(),
                 narrow(runtime).c_str());
    return 1;
  }
  const std::wstring scenario = work + L"\\scenario.txt";
  std::string script;
  if (warmup) script += "pingpong " + std::to_string(warmup) + " " + kSource + " ping\n";
  script += "pingpong " + std::to_string(trips) + " " + kSource + " ping\nclose\n";
  if (!writeFile(scenario, script)) {
    std::fprintf(stderr, "roundtrip_bench: cannot write the scenario\n");
    return 1;
  }
  const std::wstring trace = work + L"\\trace.jsonl";
  SetEnvironmentVariableW(L"MIROVELA_FAKE_SCRIPT", scenario.c_str());
  SetEnvironmentVariableW(L"MIROVELA_FAKE_TRACE", trace.c_str());
  SetEnvironmentVariableW(L"MIROVELA_FAKE_FAIL", nullptr);
  SetEnvironmentVariableW(L"MIROVELA_FAKE_DELAY_MS", nullptr);

  Side prog, base, self;
  for (int i = 0; i <= runs; ++i) {
    const bool keep = i > 0;  // the first run of each warms Wine's caches

    for (const bool selfPost : {false, true}) {
      std::string out;
      const std::wstring baseCmd = L"\"" + baseline + L"\" " + std::to_wstring(trips) + L" " +
                                   std::to_wstring(warmup) + (selfPost ? L" self" : L"");
      const int baseCode = runProcess(baseline, baseCmd, &out, 120000);
      const auto baseResult = lastJsonLine(out, nullptr);
      if (baseCode != 0 || !baseResult) {
        std::fprintf(stderr, "roundtrip_bench: the baseline failed (exit %d): %s\n", baseCode,
                     out.c_str());
        return 1;
      }
      if (keep && !takeSample(*baseResult, trips, selfPost ? &self : &base, "the baseline"))
        return 1;
    }

    const std::wstring local = work + L"\\local-" + std::to_wstring(i);
    CreateDirectoryW(local.c_str(), nullptr);
    SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
    DeleteFileW(trace.c_str());
    const std::wstring exe = app + L"\\mirovela.exe";
    const int code = runProcess(exe, L"\"" + exe + L"\"", nullptr, 120000);
    const auto result = lastJsonLine(readFile(trace), "Script.pingpong");
    if (code != 0 || !result) {
      std::fprintf(
          stderr,
          "roundtrip_bench: the program failed (exit %d) or wrote no Script.pingpong line\n", code);
      return 1;
    }
    if (keep && !takeSample(*result, trips, &prog, "the program")) return 1;
  }

  const Json progP50 = spread(prog.p50), baseP50 = spread(base.p50);
  const Json progMean = spread(prog.mean), baseMean = spread(base.mean);
  Json report = {
      {"runs", runs},
      {"trips", trips},
      {"warmup", warmup},
      {"programP50Us", progP50},
      {"baselineP50Us", baseP50},
      {"ratio",
       std::round(progP50["median"].get<double>() / baseP50["median"].get<double>() * 1000.0) /
           1000.0},
      {"programMeanUs", progMean},
      {"baselineMeanUs", baseMean},
      {"ratioMean",
       std::round(progMean["median"].get<double>() / baseMean["median"].get<double>() * 1000.0) /
           1000.0},
      {"programP99Us", spread(prog.p99)},
      {"baselineP99Us", spread(base.p99)},
      {"programInHandlerP50Us", spread(prog.handlerP50)},
      {"programAfterHandlerP50Us", spread(prog.afterHandlerP50)},
      {"selfPostP50Us", spread(self.p50)},
      {"selfPostMeanUs", spread(self.mean)},
  };
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
