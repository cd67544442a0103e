// The bridge's round trip and its scaling through the real program under
// Wine, each against a baseline measured in the same run.
//
//   roundtrip_bench.exe [ROUNDS [PROGRAM [RUNTIME [THREADS]]]]
//
// Defaults: 41 rounds after one discarded warm-up round; PROGRAM is
// mirovela.exe and RUNTIME the test WebView2Loader.dll, both found relative
// to this executable in the build tree; THREADS (1 or 2) is the fair
// baseline's (see pingpong_baseline.cpp). The program and the runtime are
// copied into a temporary folder of their own and started there with
// LOCALAPPDATA in that folder, so no profile of a real user is touched.
//
// The points: a call whose record carries one text argument of 1 B, 1 KB,
// 100 KB and 1 MB, timed one by one, and 1, 100 and 10,000 calls in flight
// (the page's side sends that many records before any reply; a call's time
// is the batch's, until all its replies came, over the count). The program
// gets a scenario of "pingpong" steps, one per point after a warm-up, for
// the unbound method "ping", which the bridge answers with a rejection
// without calling anything, so the trip measures the bridge and not the
// work of a bound function; then "close". The fair baseline
// (pingpong_baseline.exe fair) runs the same points in one process, doing
// per call the work any host must do: the record's UTF-16 copied out,
// converted to UTF-8 and parsed with nlohmann/json, a reply of the
// program's form built, widened and handed back through the message queue.
//
// Each round starts the bare ping-pong (two threads, and one thread's
// self-post), the fair baseline and the program once each, in an order
// that turns around every round, so that drift of the machine hits all of
// them. A point's figure is its median call (for a point in flight, the
// median batch's share); the ratio of a round is the program's over the
// fair baseline's of the same round. Prints one JSON line: for each point
// both sides' figures and the ratio as median, 10th and 90th percentiles
// over the rounds; the growth from 100 KB to 1 MB over the growth of the
// payload, per side and the program's over the baseline's in each round; and the bridge round trip
// (1 B) against the bare ping-pong, as before.
//
// A result that cannot be true is refused rather than reported: a smaller
// payload slower than a larger one (a subset of its work slower than the
// whole), or a baseline slower than the program in nine rounds out of ten
// (it does a subset of the program's work). The point then carries
// "refused" with the reason in place of its ratio, and stderr says so.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, out ? TRUE : FALSE,
                      CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
    return -1;
  Handle process(pi.hProcess), thread(pi.hThread);
  // Every program measured runs on the first of this process's CPUs, and
  // Wine's server, which each of their queue calls asks, has the others:
  // left to the system, a process lands beside the server in some starts
  // and apart from it in others, and its calls cost twice as much in one
  // as in the other.
  DWORD_PTR mine = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && (mine & (mine - 1)))
    SetProcessAffinityMask(process.h, mine & (~mine + 1));
  ResumeThread(thread.h);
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

struct Point {
  const char* kind;  // "payload" or "inFlight"
  unsigned count;
  unsigned bytes;
  unsigned inFlight;
};

// The warm-up, then the points, in the order both sides run them.
constexpr Point kWarmup = {"warmup", 300, 1, 0};
constexpr Point kPoints[] = {
    {"payload", 1000, 1, 0},       {"payload", 1000, 1024, 0}, {"payload", 50, 102400, 0},
    {"payload", 10, 1048576, 0},   {"inFlight", 500, 1, 1},    {"inFlight", 1000, 1, 100},
    {"inFlight", 10000, 1, 10000},
};
constexpr std::size_t kPointCount = sizeof kPoints / sizeof kPoints[0];
constexpr std::size_t k100KB = 2, k1MB = 3;

// Median, 10th and 90th percentiles (linear between ranks), extremes.
Json stats(std::vector<double> v) {
  if (v.empty()) return nullptr;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    const double pos = q * double(v.size() - 1);
    const std::size_t below = static_cast<std::size_t>(pos);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (pos - double(below));
  };
  auto r = [](double x) { return std::round(x * 10000.0) / 10000.0; };
  return Json{{"median", r(at(0.5))},
              {"p10", r(at(0.1))},
              {"p90", r(at(0.9))},
              {"min", r(v.front())},
              {"max", r(v.back())}};
}

// Checks one side's report of a point and takes its figure.
bool usable(const Json& j, const Point& p, const char* who) {
  const unsigned count = j.value("count", 0u);
  if (count < p.count || j.value("answered", 0u) != count || j.value("mismatched", 1u) != 0 ||
      j.contains("error") || j.value("bytes", 0u) != p.bytes ||
      j.value("inFlight", 0u) != p.inFlight || !(j.value("p50Us", 0.0) > 0)) {
    std::fprintf(stderr, "roundtrip_bench: %s gave an unusable result: %s\n", who,
                 j.dump().c_str());
    return false;
  }
  return true;
}

// The lines of text that parse as a JSON object with the given "call" (or
// any object, when call is null).
std::vector<Json> jsonLines(const std::string& text, const char* call) {
  std::vector<Json> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    if (call && j.value("call", "") != call) continue;
    found.push_back(std::move(j));
  }
  return found;
}

std::string pointArgs(const Point& p) {
  return std::to_string(p.count) + " " + std::to_string(p.bytes) + " " + std::to_string(p.inFlight);
}

struct Rounds {
  std::vector<double> program[kPointCount], baseline[kPointCount], ratio[kPointCount];
  std::vector<double> growthProgram, growthBaseline, growthRatio;
  std::vector<double> bare, self, bareRatio, inHandler, afterHandler;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
  const std::wstring dir = here();
  const std::wstring program = argc > 2 ? widen(argv[2]) : dir + L"\\..\\src\\mirovela.exe";
  const std::wstring runtime =
      argc > 3 ? widen(argv[3]) : dir + L"\\..\\wintests\\WebView2Loader.dll";
  const int threads = argc > 4 && std::atoi(argv[4]) == 2 ? 2 : 1;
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
  auto step = [](const Point& p) {
    std::string line = "pingpong " + std::to_string(p.count) + " " + kSource + " ping";
    if (p.bytes != 1) line += " bytes=" + std::to_string(p.bytes);
    if (p.inFlight) line += " inflight=" + std::to_string(p.inFlight);
    return line + "\n";
  };
  std::string script = step(kWarmup);
  std::wstring fairCmd = L"\"" + baseline + L"\" fair " + std::to_wstring(threads) + L" 2000 " +
                         widen(pointArgs(kWarmup).c_str());
  for (const Point& p : kPoints) {
    script += step(p);
    fairCmd += L" " + widen(pointArgs(p).c_str());
  }
  script += "close\n";
  if (!writeFile(scenario, script)) {
    std::fprintf(stderr, "roundtrip_bench: cannot write the scenario\n");
    return 1;
  }
  const std::wstring trace = work + L"\\trace.jsonl";
  SetEnvironmentVariableW(L"MIROVELA_FAKE_SCRIPT", scenario.c_str());
  SetEnvironmentVariableW(L"MIROVELA_FAKE_TRACE", trace.c_str());
  // Only the figures are written: the rest of the trace costs the program
  // a file write per line.
  SetEnvironmentVariableW(L"MIROVELA_FAKE_TRACE_FILTER", L"Script.pingpong,Script.error");
  SetEnvironmentVariableW(L"MIROVELA_FAKE_FAIL", nullptr);
  SetEnvironmentVariableW(L"MIROVELA_FAKE_DELAY_MS", nullptr);

  Rounds r;
  for (int round = 0; round <= rounds; ++round) {
    const bool keep = round > 0;  // the first round warms Wine's caches
    double bareP50 = 0, selfP50 = 0;
    std::vector<Json> fairLines, programLines;

    auto runFair = [&] {
      std::string out;
      const int code = runProcess(baseline, fairCmd, &out, 300000);
      fairLines = jsonLines(out, nullptr);
      // The points after the warm-up, then the bare ping-pong and the self-post.
      if (code != 0 || fairLines.size() != kPointCount + 3 ||
          !(fairLines[kPointCount + 1].value("p50Us", 0.0) > 0) ||
          !(fairLines[kPointCount + 2].value("p50Us", 0.0) > 0)) {
        std::fprintf(stderr, "roundtrip_bench: the baseline failed (exit %d): %s\n", code,
                     out.c_str());
        return false;
      }
      bareP50 = fairLines[kPointCount + 1].value("p50Us", 0.0);
      selfP50 = fairLines[kPointCount + 2].value("p50Us", 0.0);
      return true;
    };
    auto runProgram = [&] {
      const std::wstring local = work + L"\\local-" + std::to_wstring(round);
      CreateDirectoryW(local.c_str(), nullptr);
      SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
      DeleteFileW(trace.c_str());
      const std::wstring exe = app + L"\\mirovela.exe";
      const int code = runProcess(exe, L"\"" + exe + L"\"", nullptr, 300000);
      const std::string text = readFile(trace);
      programLines = jsonLines(text, "Script.pingpong");
      if (code != 0 || programLines.size() != kPointCount + 1) {
        std::fprintf(stderr,
                     "roundtrip_bench: the program failed (exit %d) or wrote %zu of %zu "
                     "Script.pingpong lines:\n%s\n",
                     code, programLines.size(), kPointCount + 1, text.c_str());
        return false;
      }
      return true;
    };
    // The order turns around every round.
    const ULONGLONG began = GetTickCount64();
    ULONGLONG fairMs = 0, programMs = 0;
    auto timed = [](ULONGLONG* ms, auto&& run) {
      const ULONGLONG t = GetTickCount64();
      const bool done = run();
      *ms = GetTickCount64() - t;
      return done;
    };
    const bool ok = round % 2 ? timed(&programMs, runProgram) && timed(&fairMs, runFair)
                              : timed(&fairMs, runFair) && timed(&programMs, runProgram);
    (void)began;
    if (!ok) return 1;
    if (!keep) continue;

    double prog[kPointCount], base[kPointCount];
    for (std::size_t i = 0; i < kPointCount; ++i) {
      const Json& pl = programLines[i + 1];
      const Json& bl = fairLines[i + 1];
      if (!usable(pl, kPoints[i], "the program") || !usable(bl, kPoints[i], "the fair baseline"))
        return 1;
      prog[i] = pl.value("p50Us", 0.0);
      base[i] = bl.value("p50Us", 0.0);
      r.program[i].push_back(prog[i]);
      r.baseline[i].push_back(base[i]);
      r.ratio[i].push_back(prog[i] / base[i]);
    }
    std::fprintf(stderr, "roundtrip_bench: round %d (program %.1f s, baseline %.1f s):", round,
                 programMs / 1000.0, fairMs / 1000.0);
    for (std::size_t i = 0; i < kPointCount; ++i)
      std::fprintf(stderr, " %.1f/%.1f", prog[i], base[i]);
    std::fprintf(stderr, "\n");
    const double payloadGrowth = double(kPoints[k1MB].bytes) / double(kPoints[k100KB].bytes);
    r.growthProgram.push_back(prog[k1MB] / prog[k100KB] / payloadGrowth);
    r.growthBaseline.push_back(base[k1MB] / base[k100KB] / payloadGrowth);
    r.growthRatio.push_back(r.growthProgram.back() / r.growthBaseline.back());
    r.bare.push_back(bareP50);
    r.self.push_back(selfP50);
    r.bareRatio.push_back(prog[0] / bareP50);
    r.inHandler.push_back(programLines[1].value("handlerP50Us", 0.0));
    r.afterHandler.push_back(programLines[1].value("afterHandlerP50Us", 0.0));
  }

  // Refusals. A call of a smaller payload does a part of the work of a
  // larger one: slower than it (in the medians) is the machine, not the
  // code. 1 B against 1 KB is left out: the two differ by less than the
  // noise of one call. A baseline slower than the program in nine rounds
  // out of ten cannot be: it does a part of the program's work.
  std::vector<std::string> refused(kPointCount);
  Json reasons = Json::array();
  auto refuse = [&](std::size_t i, const std::string& why) {
    if (refused[i].empty()) refused[i] = why;
    reasons.push_back(why);
  };
  for (const bool ofProgram : {true, false}) {
    const char* side = ofProgram ? "the program" : "the fair baseline";
    for (std::size_t a = 0; a < kPointCount; ++a) {
      for (std::size_t b = a + 1; b < kPointCount; ++b) {
        if (std::string_view(kPoints[a].kind) != "payload" ||
            std::string_view(kPoints[b].kind) != "payload" || kPoints[b].bytes < 102400)
          continue;
        const double ta = stats(ofProgram ? r.program[a] : r.baseline[a])["median"];
        const double tb = stats(ofProgram ? r.program[b] : r.baseline[b])["median"];
        if (ta > tb) {
          const std::string why = std::string(side) + ": a call of " +
                                  std::to_string(kPoints[a].bytes) + " B (" + std::to_string(ta) +
                                  " us) measured slower than one of " +
                                  std::to_string(kPoints[b].bytes) + " B (" + std::to_string(tb) +
                                  " us), which does all of its work and more";
          refuse(a, why);
          refuse(b, why);
        }
      }
    }
  }
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const double p90 = stats(r.ratio[i])["p90"];
    if (p90 < 1.0)
      refuse(i,
             "the fair baseline measured slower than the program in nine rounds out of ten "
             "(ratio p90 " +
                 std::to_string(p90) + ") at " + kPoints[i].kind + " " +
                 std::to_string(kPoints[i].inFlight ? kPoints[i].inFlight : kPoints[i].bytes) +
                 ", though it does a part of the program's work");
  }

  Json points = Json::array();
  for (std::size_t i = 0; i < kPointCount; ++i) {
    Json p = {{"kind", kPoints[i].kind},          {"bytes", kPoints[i].bytes},
              {"inFlight", kPoints[i].inFlight},  {"count", kPoints[i].count},
              {"programUs", stats(r.program[i])}, {"baselineUs", stats(r.baseline[i])}};
    if (refused[i].empty()) {
      p["ratio"] = stats(r.ratio[i]);
    } else {
      p["refused"] = refused[i];
    }
    points.push_back(std::move(p));
  }
  Json growth = {{"from", kPoints[k100KB].bytes}, {"to", kPoints[k1MB].bytes}};
  if (refused[k100KB].empty() && refused[k1MB].empty()) {
    growth["program"] = stats(r.growthProgram);
    growth["baseline"] = stats(r.growthBaseline);
    growth["ratio"] = stats(r.growthRatio);
  } else {
    growth["refused"] = refused[k1MB].empty() ? refused[k100KB] : refused[k1MB];
  }
  for (const auto& why : reasons)
    std::fprintf(stderr, "roundtrip_bench: refused: %s\n", why.get<std::string>().c_str());

  Json report = {
      {"rounds", rounds},
      {"baselineThreads", threads},
      {"points", points},
      {"growth", growth},
      {"refused", reasons},
      // The round trip of 1 B against the bare ping-pong, for reading.
      {"trips", kPoints[0].count},
      {"programP50Us", stats(r.program[0])},
      {"baselineP50Us", stats(r.bare)},
      {"ratio", stats(r.bareRatio)},
      {"programInHandlerP50Us", stats(r.inHandler)},
      {"programAfterHandlerP50Us", stats(r.afterHandler)},
      {"selfPostP50Us", stats(r.self)},
  };
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
