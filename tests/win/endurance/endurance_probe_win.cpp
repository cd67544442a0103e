// A long run of the real BrowserHost: page calls to a cheap bound function
// arrive from the test WebView2 runtime's scenario (a `burst`) while eight
// threads keep dispatching numbered work to the UI thread, and a dispatched
// sampler notes the process's memory and handles every 10,000 calls.
//
//   endurance_probe.exe <calls>
//
// <calls> is the number of calls the scenario delivers; when that many have
// been served and every thread has stopped, the probe closes its window and
// writes what it saw to $MIROVELA_PROBE_OUT. The replies themselves are
// counted by the test from the runtime's trace, where the browser saw them.
//
// Everything it keeps while running is of fixed size, so that its own
// bookkeeping cannot show up as growth in the samples.
#include <windows.h>
#include <psapi.h>

#include <array>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/browser_host.h"

using namespace mirovela;

namespace {

constexpr int kThreads = 8;
constexpr long kSampleEvery = 10000;

std::string environmentValue(const wchar_t* name) {
  wchar_t buf[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string out;
  for (DWORD i = 0; i < n; ++i) out += static_cast<char>(buf[i]);  // the test's paths are ASCII
  return out;
}

HostOptions options() {
  HostOptions o;
  o.title = "endurance";
  o.width = 800;
  o.height = 600;
  o.centerOnScreen = true;
  o.homeDomain = "mirovela.fr";
  o.userDataFolder = environmentValue(L"LOCALAPPDATA") + "\\endurance";
  return o;
}

struct Sample {
  long calls = 0;
  unsigned long long workingSet = 0;
  unsigned long long privateUsage = 0;
  unsigned long handles = 0;
};

// Where the private bytes and the handle count came from: Windows reports
// both, Wine leaves PrivateUsage and the handle count at 0, and then they
// are counted here instead.
bool g_privateCounted = false, g_handlesCounted = false;

// Committed private memory, region by region.
unsigned long long countPrivateBytes() {
  unsigned long long total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (auto* at = static_cast<unsigned char*>(nullptr);
       VirtualQuery(at, &info, sizeof info) == sizeof info;
       at = static_cast<unsigned char*>(info.BaseAddress) + info.RegionSize) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    if (info.RegionSize == 0) break;
  }
  return total;
}

// Open handles, by asking about every handle value in turn. Handle values
// are handed out lowest first, so a long run of unused values past the
// last one in use means there are no more.
unsigned long countHandles() {
  unsigned long count = 0;
  std::uintptr_t lastUsed = 0;
  for (std::uintptr_t v = 4; v < lastUsed + 4 * 4096 + 8; v += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) {
      ++count;
      lastUsed = v;
    }
  }
  return count;
}

Sample takeSample(long calls) {
  Sample s;
  s.calls = calls;
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                           sizeof pmc)) {
    s.workingSet = pmc.WorkingSetSize;
    s.privateUsage = pmc.PrivateUsage;
  }
  if (s.privateUsage == 0) {
    s.privateUsage = countPrivateBytes();
    g_privateCounted = true;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) s.handles = handles;
  if (s.handles == 0) {
    s.handles = countHandles();
    g_handlesCounted = true;
  }
  return s;
}

struct Worker {
  std::atomic<long> dispatched{0};  // written by the worker, read at the end
  long ran = 0;                     // UI thread only
  long outOfOrder = 0;              // UI thread only
};

}  // namespace

int main(int argc, char** argv) {
  const long expected = argc > 1 ? std::atol(argv[1]) : 0;
  const long paceMs = argc > 2 ? std::atol(argv[2]) : 1;
  if (expected <= 0) return 2;

  startUiThread();
  auto created = BrowserHost::create(options());
  if (!created) return 3;
  BrowserHost& host = **created;

  const DWORD ui = GetCurrentThreadId();
  long calls = 0, badParams = 0, wrongThread = 0;
  std::atomic<bool> burstDone{false};
  std::array<Worker, kThreads> workers;
  int workersStopped = 0;
  std::vector<Sample> samples;
  samples.reserve(expected / kSampleEvery + 4);

  // Once every call has been served and every thread has stopped (whichever
  // comes last calls this): a last sample, queued behind everything else so
  // that the last reply has run by then, and the window closes.
  auto finishIfDone = [&] {
    if (workersStopped < kThreads || calls < expected) return;
    host.dispatch([&] {
      samples.push_back(takeSample(calls));
      host.close();
    });
  };

  // echo: one text in, the same text out; the scenario sends "x".
  ignore(host.bind("echo", [&](std::string text) -> std::string {
    if (GetCurrentThreadId() != ui) ++wrongThread;
    if (text != "x") ++badParams;
    ++calls;
    if (calls % kSampleEvery == 0) {
      const long at = calls;
      host.dispatch([&, at] { samples.push_back(takeSample(at)); });
    }
    if (calls == expected) {
      burstDone = true;
      finishIfDone();
    }
    return text;
  }));

  samples.push_back(takeSample(0));
  host.navigate("https://www.mirovela.fr/webe/index.php");

  // Each thread dispatches its numbered items at a steady pace until the
  // burst has been served, then one last item that says it stopped.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Worker& w = workers[t];
      long i = 0;
      while (!burstDone && paceMs > 0) {
        host.dispatch([&, t, i] {
          if (GetCurrentThreadId() != ui) ++wrongThread;
          Worker& mine = workers[t];
          if (i != mine.ran) ++mine.outOfOrder;
          ++mine.ran;
        });
        ++i;
        Sleep(static_cast<DWORD>(paceMs));
      }
      w.dispatched = i;
      host.dispatch([&] {
        ++workersStopped;
        finishIfDone();
      });
    });
  }

  host.run();
  for (auto& th : threads) th.join();

  std::ofstream out(environmentValue(L"MIROVELA_PROBE_OUT"), std::ios::binary);
  out << "calls " << calls << "\n";
  out << "badParams " << badParams << "\n";
  out << "wrongThread " << wrongThread << "\n";
  for (int t = 0; t < kThreads; ++t)
    out << "worker " << t << " " << workers[t].dispatched << " " << workers[t].ran << " "
        << workers[t].outOfOrder << "\n";
  out << "privateFrom " << (g_privateCounted ? "VirtualQuery" : "PrivateUsage") << "\n";
  out << "handlesFrom " << (g_handlesCounted ? "GetHandleInformation" : "GetProcessHandleCount")
      << "\n";
  for (const Sample& s : samples)
    out << "sample " << s.calls << " " << s.workingSet << " " << s.privateUsage << " " << s.handles
        << "\n";
  return 0;
}
