// A small program built on the real BrowserHost, for what the shell's own
// main cannot show: work dispatched from many threads, work left in the
// queue when the loop ends, work dispatched while a modal loop runs, and
// what the window procedure gets of keys and clicks that go through the
// host's message loop. It runs against the test WebView2 runtime beside it
// and writes what it saw to $MIROVELA_PROBE_OUT.
//
//   host_probe.exe threads|dropped|modal|keys|frameclick|uncentred|mta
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

HostOptions options(bool centred) {
  HostOptions o;
  o.title = "probe";
  o.width = 800;
  o.height = 600;
  o.centerOnScreen = centred;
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
// Polls until pred() holds, which ends the wait, or for 90 s, which only a
// loaded machine's worst case comes near; giving up, says what it waited for.
template <class Pred>
bool untilOrGiveUp(const char* what, Pred pred) {
  const ULONGLONG end = GetTickCount64() + 90000;
  while (!pred()) {
    if (GetTickCount64() >= end) {
      std::fprintf(stderr, "host_probe: gave up after 90 s waiting for %s\n", what);
      return false;
    }
    Sleep(10);
  }
  return true;
}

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
      untilOrGiveUp("the modal box", [&] { return (box = messageBoxOf(ui)) != nullptr; });
      host.dispatch([&] {
        order.push_back("c");
        HWND up = messageBoxOf(ui);
        boxUpForC = up != nullptr;
        if (up) PostMessageW(up, WM_COMMAND, IDOK, 0);
        cRan = true;
      });
      untilOrGiveUp("the work dispatched while the box was up", [&] { return cRan.load(); });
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

HWND hostWindow() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (std::wstring(cls) != L"webview") return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The key messages that reach the host's window procedure, in order.
std::string keysSeen;
WNDPROC hostProc = nullptr;

LRESULT CALLBACK recordKeys(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  char line[32];
  if (msg == WM_KEYDOWN) {
    std::snprintf(line, sizeof line, "keydown %02x\n", static_cast<unsigned>(wp));
    keysSeen += line;
  } else if (msg == WM_CHAR) {
    std::snprintf(line, sizeof line, "char %02x\n", static_cast<unsigned>(wp));
    keysSeen += line;
  }
  return CallWindowProcW(hostProc, w, msg, wp, lp);
}

std::string focusName(HWND frame, HWND page) {
  const HWND f = GetFocus();
  return f == frame ? "frame" : f == page ? "page" : f ? "other" : "none";
}

// A child of the frame that takes the focus and a tab stop, standing in
// for the browser's window.
HWND pageStandIn(HWND frame) {
  return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 100, 100,
                         frame, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// With the focus on the frame (as after a click on its title bar), a Tab
// and a space key are posted to it as the keyboard would deliver them and
// go through the host's loop; the characters they make follow them in the
// queue, and the close comes after those. The space makes the same
// character whatever the keyboard's layout and locks.
int keys(BrowserHost& host) {
  HWND frame = hostWindow();
  HWND page = pageStandIn(frame);
  SetFocus(frame);
  hostProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&recordKeys)));
  PostMessageW(frame, WM_KEYDOWN, VK_TAB, 1 | (MapVirtualKeyW(VK_TAB, MAPVK_VK_TO_VSC) << 16));
  PostMessageW(frame, WM_KEYDOWN, VK_SPACE, 1 | (MapVirtualKeyW(VK_SPACE, MAPVK_VK_TO_VSC) << 16));
  std::string focus;
  host.dispatch([&] {
    focus = focusName(frame, page);
    host.close();
  });
  host.run();
  std::ofstream out(outPath(), std::ios::binary);
  out << keysSeen << "focus " << focus << "\n";
  return 0;
}

// The focus sits in the page, as while the user types into it; then a
// left press lands on the frame's border, which starts no move or size
// loop.
int frameClick(BrowserHost& host) {
  HWND frame = hostWindow();
  HWND page = pageStandIn(frame);
  SetFocus(page);
  const std::string before = focusName(frame, page);
  std::string after;
  RECT r{};
  GetWindowRect(frame, &r);
  PostMessageW(frame, WM_NCLBUTTONDOWN, HTBORDER, MAKELPARAM(r.left + 1, (r.top + r.bottom) / 2));
  host.dispatch([&] {
    after = focusName(frame, page);
    host.close();
  });
  host.run();
  std::ofstream out(outPath(), std::ios::binary);
  out << "before " << before << "\nafter " << after << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mta") {
    // A thread already in the multithreaded apartment cannot become the UI
    // thread's kind: start-up says so and goes on.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    startUiThread();
    return 0;
  }
  startUiThread();
  auto host = BrowserHost::create(options(mode != "uncentred"));
  if (!host) return 3;
  if (mode == "uncentred") {
    RECT r{};
    GetWindowRect(hostWindow(), &r);
    std::ofstream(outPath(), std::ios::binary)
        << "rect " << r.left << " " << r.top << " " << r.right << " " << r.bottom << "\n";
    return 0;
  }
  (*host)->navigate("https://www.mirovela.fr/");
  if (mode == "threads") return threads(**host);
  if (mode == "dropped") return dropped(**host);
  if (mode == "keys") return keys(**host);
  if (mode == "frameclick") return frameClick(**host);
  if (mode == "modal") return modal(**host);
  return 2;
}
