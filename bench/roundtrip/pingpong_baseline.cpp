// The floor for the bridge round trip: two threads bouncing one thread
// message, each waiting in GetMessageW, timed trip by trip with
// QueryPerformanceCounter. One trip is a post from the first thread to
// the second and the second's post back, the least a reply that crosses
// a message queue can cost on this system.
//
// With "self", one thread posts the message to itself and takes it with
// GetMessageW: the single same-thread hop that the program's reply makes
// through its own work queue, for telling the bridge's own work apart.
//
//   pingpong_baseline.exe TRIPS [WARMUP [self]]
//
// Prints one JSON object with the same fields as the test runtime's
// "Script.pingpong" trace line (microseconds).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr UINT kPing = WM_APP;
constexpr UINT kPong = WM_APP + 1;
constexpr UINT kStop = WM_APP + 2;

struct Echo {
  DWORD replyTo = 0;
  HANDLE ready = nullptr;
};

DWORD WINAPI echoThread(void* p) {
  auto* echo = static_cast<Echo*>(p);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
  SetEvent(echo->ready);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == kStop) break;
    if (msg.message == kPing) PostThreadMessageW(echo->replyTo, kPong, msg.wParam, 0);
  }
  return 0;
}

// Runs count trips; the ticks of each go into trips.
bool bounce(DWORD echo, unsigned count, std::vector<LONGLONG>* trips) {
  MSG msg;
  for (unsigned i = 0; i < count; ++i) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    if (!PostThreadMessageW(echo, echo == GetCurrentThreadId() ? kPong : kPing, i, 0)) return false;
    for (;;) {
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
      if (msg.message == kPong) break;
    }
    QueryPerformanceCounter(&end);
    if (trips) trips->push_back(end.QuadPart - start.QuadPart);
  }
  return true;
}

double us(double ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return ticks * 1e6 / static_cast<double>(f.QuadPart);
}

double percentileUs(const std::vector<LONGLONG>& sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t rank =
      static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return us(static_cast<double>(sorted[rank - 1]));
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 2000;
  const unsigned warmup = argc > 2 ? static_cast<unsigned>(std::max(0, std::atoi(argv[2]))) : 200;
  const bool self = argc > 3 && std::string_view(argv[3]) == "self";

  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  Echo echo;
  echo.replyTo = GetCurrentThreadId();
  echo.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD echoId = 0;
  HANDLE thread = CreateThread(nullptr, 0, echoThread, &echo, 0, &echoId);
  if (!thread || !echo.ready) {
    std::fprintf(stderr, "cannot start the echo thread\n");
    return 1;
  }
  WaitForSingleObject(echo.ready, INFINITE);
  if (self) {
    // The ping goes to this thread's own queue; the pong is the post below.
    echoId = GetCurrentThreadId();
  }

  std::vector<LONGLONG> trips;
  trips.reserve(count);
  LARGE_INTEGER wallStart, wallEnd;
  const bool ok = bounce(echoId, warmup, nullptr) && (QueryPerformanceCounter(&wallStart), true) &&
                  bounce(echoId, count, &trips);
  QueryPerformanceCounter(&wallEnd);
  PostThreadMessageW(echoId, kStop, 0, 0);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  CloseHandle(echo.ready);
  if (!ok) {
    std::fprintf(stderr, "the ping-pong stopped after %zu trips\n", trips.size());
    return 1;
  }

  LONGLONG total = 0;
  for (LONGLONG t : trips) total += t;
  std::sort(trips.begin(), trips.end());
  std::printf(
      "{\"mode\":\"%s\",\"count\":%u,\"warmup\":%u,\"totalUs\":%.3f,\"wallUs\":%.3f,\"meanUs\":%."
      "3f,\"minUs\":%.3f,"
      "\"p50Us\":%.3f,\"p90Us\":%.3f,\"p99Us\":%.3f,\"maxUs\":%.3f}\n",
      self ? "self" : "two-threads", count, warmup, us(double(total)),
      us(double(wallEnd.QuadPart - wallStart.QuadPart)), us(double(total)) / count,
      percentileUs(trips, 0), percentileUs(trips, 50), percentileUs(trips, 90),
      percentileUs(trips, 99), percentileUs(trips, 100));
  return 0;
}
