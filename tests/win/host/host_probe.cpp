// A small program built on the real BrowserHost, for what the shell's own
// main cannot show: work dispatched from many threads, work left in the
// queue when the loop ends, and work dispatched while a modal loop runs.
// It runs against the test WebView2 runtime beside it and writes what it
// saw to $MIROVELA_PROBE_OUT.
//
//   host_probe.exe threads|dropped|modal|mta
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/browser_host.h"

using namespace mirovela;

namespace {

std::string outPath() {
  char buf[MAX_PATH] = {};
  GetEnvironmentVariableA("MIROVELA_PROBE_OUT", buf, MAX_PATH);
  return buf;
}

HostOptions options() {
  HostOptions o;
  o.title = "probe";
  o.width = 800;
  o.height = 600;
  o.centerOnScreen = true;
  o.homeDomain = "mirovela.fr";
  char local[MAX_PATH] = {};
  GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH);
  o.userDataFolder = std::string(local) + "\\probe";
  return o;
}

// Eight threads each dispatch their numbered items at once; every item
// records (thread, number) on the UI thread. The last one closes the window.
int threads(BrowserHost& host) {
  constexpr int kThreads = 8, kItems = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> remaining{kThreads * kItems};
  std::atomic<bool> wrongThread{false};
  const DWORD ui = GetCurrentThreadId();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        host.dispatch([&, t, i] {
          if (GetCurrentThreadId() != ui) wrongThread = true;
          seen[t].push_back(i);
          if (--remaining == 0) host.close();
        });
      }
    });
  }
  host.run();
  for (auto& w : workers) w.join();
  std::ofstream out(outPath(), std::ios::binary);
  bool ordered = true;
  std::size_t total = 0;
  for (const auto& s : seen) {
    total += s.size();
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] != static_cast<int>(i)) ordered = false;
  }
  out << "total " << total << "\nordered " << ordered << "\nuiThread " << !wrongThread << "\n";
  return 0;
}

// A work item queues another, then a loop of its own swallows the wake-up
// before the quit message: the second item is still queued at WM_QUIT and
// must never run.
int dropped(BrowserHost& host) {
  bool firstRan = false, secondRan = false;
  host.dispatch([&] {
    firstRan = true;
    host.dispatch([&] { secondRan = true; });
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE)) {
    }
    PostQuitMessage(0);
  });
  host.run();
  // Work dispatched once the loop has ended is dropped as well. Give a
  // stray wake-up every chance to show.
  bool thirdRan = false;
  host.dispatch([&] { thirdRan = true; });
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  std::ofstream out(outPath(), std::ios::binary);
  out << "first " << firstRan << "\nsecond " << secondRan << "\nthird " << thirdRan << "\n";
  return 0;
}

// The message box of this thread, if one is up.
HWND messageBoxOf(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread,
      [](HWND w, LPARAM p) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (std::wstring(cls) != L"#32770" || !IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Work that arrives while the UI thread sits in a message box's loop runs
// there, in queue order. Item "a" shows the box; "b", queued with it, and
// "c", dispatched by another thread once the box is up, run inside that
// loop; "c" closes the box. If "c" has not run 3 s after it was
// dispatched, the other thread closes the box itself.
int modal(BrowserHost& host) {
  const DWORD ui = GetCurrentThreadId();
  std::vector<std::string> order;
  bool boxUpForC = false;
  std::atomic<bool> cRan{false};
  std::thread worker;
  host.dispatch([&] {
    order.push_back("a");
    worker = std::thread([&] {
      HWND box = nullptr;
      for (int i = 0; i < 500 && !(box = messageBoxOf(ui)); ++i) Sleep(10);
      host.dispatch([&] {
        order.push_back("c");
        HWND up = messageBoxOf(ui);
        boxUpForC = up != nullptr;
        if (up) PostMessageW(up, WM_COMMAND, IDOK, 0);
        cRan = true;
      });
      for (int i = 0; i < 300 && !cRan; ++i) Sleep(10);
      if (!cRan && box) PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    MessageBoxW(nullptr, L"waiting for dispatched work", L"probe", MB_OK);
    worker.join();
    order.push_back("a done");
    host.close();
  });
  host.dispatch([&] { order.push_back("b"); });
  host.run();
  std::ofstream out(outPath(), std::ios::binary);
  out << "order";
  for (const auto& o : order) out << " " << o;
  out << "\nboxUpForC " << boxUpForC << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mta") {
    // A thread already in the multithreaded apartment cannot become the UI
    // thread's kind: start-up says so and goes on.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    prepareUiThread();
    return 0;
  }
  prepareUiThread();
  std::unique_ptr<BrowserHost> host = BrowserHost::create(options());
  if (!host) return 3;
  host->navigate("https://www.mirovela.fr/");
  if (mode == "threads") return threads(*host);
  if (mode == "dropped") return dropped(*host);
  if (mode == "modal") return modal(*host);
  return 2;
}
