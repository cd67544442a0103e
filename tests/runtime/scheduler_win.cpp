#include "scheduler_win.h"

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace mirovela::fake {
namespace {

// Posted to the message window: wParam is the task's number.
constexpr UINT kRunTask = WM_APP + 0x2F1;

struct Scheduler {
  HWND window = nullptr;
  UINT_PTR nextId = 1;
  std::map<UINT_PTR, std::function<void()>> tasks;
  // The work queued for each turn being served, the innermost last (a task
  // may serve messages itself, in a modal loop). Each turn's work runs in
  // order once the task that serves the turn returns: a chain of thousands
  // of same-turn steps runs as a loop, never as nested calls.
  std::vector<std::deque<std::function<void()>>*> turns;
};

Scheduler& scheduler() {
  static Scheduler* s = new Scheduler;  // lives until the process ends
  return *s;
}

void runGuarded(std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // Nothing may escape into the host's message loop.
  }
}

// Runs task, then the work it (and that work) queued for this turn.
void serveTurn(std::function<void()> task) {
  Scheduler& s = scheduler();
  std::deque<std::function<void()>> queued;
  s.turns.push_back(&queued);
  runGuarded(task);
  while (!queued.empty()) {
    std::function<void()> next = std::move(queued.front());
    queued.pop_front();
    runGuarded(next);
  }
  s.turns.pop_back();
}

void runTask(UINT_PTR id) {
  Scheduler& s = scheduler();
  auto it = s.tasks.find(id);
  if (it == s.tasks.end()) return;
  std::function<void()> task = std::move(it->second);
  s.tasks.erase(it);
  serveTurn(std::move(task));
}

LRESULT CALLBACK schedulerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTask) {
    runTask(static_cast<UINT_PTR>(wp));
    return 0;
  }
  if (msg == WM_TIMER) {
    KillTimer(hwnd, wp);
    runTask(static_cast<UINT_PTR>(wp));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND makeWindow() {
  // The class is registered with the program's module, never with this
  // image's (which may have been mapped from memory and be no module at
  // all), and its name is unique to this copy of the code so that two
  // copies in one process cannot take each other's class.
  static int marker;
  wchar_t name[64];
  std::swprintf(name, 64, L"MirovelaTestRuntime.%p", static_cast<void*>(&marker));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = schedulerProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);  // already registered by an earlier thread: fine
  return CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

void runLater(unsigned delayMs, std::function<void()> task) {
  Scheduler& s = scheduler();
  if (!s.window) s.window = makeWindow();
  const UINT_PTR id = s.nextId++;
  s.tasks.emplace(id, std::move(task));
  if (delayMs == 0) {
    PostMessageW(s.window, kRunTask, id, 0);
  } else {
    SetTimer(s.window, id, delayMs, nullptr);
  }
}

void runThisTurn(std::function<void()> task) {
  Scheduler& s = scheduler();
  if (!s.turns.empty()) {
    s.turns.back()->push_back(std::move(task));
  } else {
    serveTurn(std::move(task));
  }
}

HWND schedulerWindow() { return scheduler().window; }

}  // namespace mirovela::fake
