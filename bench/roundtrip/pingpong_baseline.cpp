// The floors for the bridge round trip.
//
// Bare: two threads bouncing one thread message, each waiting in
// GetMessageW, timed trip by trip with QueryPerformanceCounter. One trip is
// a post from the first thread to the second and the second's post back,
// the least a reply that crosses a message queue can cost on this system.
// With "self", one thread posts the message to itself and takes it with
// GetMessageW: the single same-thread hop that the program's reply makes
// through its own work queue, for telling the bridge's own work apart.
//
//   pingpong_baseline.exe TRIPS [WARMUP [self]]
//
// Fair: the work that any host of the page's calls must do per call, and
// nothing of the program. The page's record comes as a UTF-16 string that
// the host copies out (as TryGetWebMessageAsString hands it over), converts
// to UTF-8 and parses with nlohmann/json; the host builds the reply in the
// program's form, "window._rpc.settle(<id>,\"reject\",\"...\")", widens it
// to UTF-16 and hands it back. With one thread (the default) it does so as
// the program does under the test runtime, which delivers the page's
// messages on the UI thread: a record is read when its message is served,
// its reply queued behind one wake-up posted to the thread's own queue,
// and the reply script handed over by a call, as a host's to
// ExecuteScript. With two, for reading, each record crosses to a host
// thread and each reply script is posted back.
//
//   pingpong_baseline.exe fair THREADS BARE-TRIPS COUNT BYTES INFLIGHT [COUNT BYTES INFLIGHT ...]
//
// Each triple is a point, run in order in this process: COUNT records of
// one text argument of BYTES characters ('x'); INFLIGHT 0 times them one
// by one (from the host's copy of the record to the reply handed back),
// INFLIGHT K posts K records before taking any reply and times the batch
// until its K replies came (a call's share is the batch over K).
//
// After the points, unless BARE-TRIPS is 0, the bare ping-pong and the
// self-post of that many trips (after a tenth as many for warming up).
// Prints one JSON object per run or point with the same fields as the test
// runtime's "Script.pingpong" trace line (microseconds).
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr UINT kPing = WM_APP;
constexpr UINT kPong = WM_APP + 1;
constexpr UINT kStop = WM_APP + 2;

double us(double ticks) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return ticks * 1e6 / frequency;
}

LONGLONG ticksNow() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t rank =
      static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

// ---- bare ----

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
    const LONGLONG start = ticksNow();
    if (!PostThreadMessageW(echo, echo == GetCurrentThreadId() ? kPong : kPing, i, 0)) return false;
    for (;;) {
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
      if (msg.message == kPong) break;
    }
    if (trips) trips->push_back(ticksNow() - start);
  }
  return true;
}

bool bareRun(unsigned count, unsigned warmup, bool self) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  Echo echo;
  echo.replyTo = GetCurrentThreadId();
  echo.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD echoId = 0;
  HANDLE thread = CreateThread(nullptr, 0, echoThread, &echo, 0, &echoId);
  const DWORD echoThreadId = echoId;
  if (!thread || !echo.ready) {
    std::fprintf(stderr, "cannot start the echo thread\n");
    return false;
  }
  WaitForSingleObject(echo.ready, INFINITE);
  if (self) {
    // The ping goes to this thread's own queue; the pong is the post below.
    echoId = GetCurrentThreadId();
  }

  std::vector<LONGLONG> trips;
  trips.reserve(count);
  LONGLONG wallStart = 0;
  const bool ok = bounce(echoId, warmup, nullptr) && (wallStart = ticksNow(), true) &&
                  bounce(echoId, count, &trips);
  const LONGLONG wallEnd = ticksNow();
  PostThreadMessageW(echoThreadId, kStop, 0, 0);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  CloseHandle(echo.ready);
  if (!ok) {
    std::fprintf(stderr, "the ping-pong stopped after %zu trips\n", trips.size());
    return false;
  }

  LONGLONG total = 0;
  std::vector<double> sorted;
  for (LONGLONG t : trips) {
    total += t;
    sorted.push_back(us(static_cast<double>(t)));
  }
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "{\"mode\":\"%s\",\"count\":%u,\"warmup\":%u,\"totalUs\":%.3f,\"wallUs\":%.3f,\"meanUs\":%."
      "3f,\"minUs\":%.3f,"
      "\"p50Us\":%.3f,\"p90Us\":%.3f,\"p99Us\":%.3f,\"maxUs\":%.3f}\n",
      self ? "self" : "two-threads", count, warmup, us(double(total)),
      us(double(wallEnd - wallStart)), us(double(total)) / count, percentile(sorted, 0),
      percentile(sorted, 50), percentile(sorted, 90), percentile(sorted, 99),
      percentile(sorted, 100));
  std::fflush(stdout);
  return true;
}

int bare(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 2000;
  const unsigned warmup = argc > 2 ? static_cast<unsigned>(std::max(0, std::atoi(argv[2]))) : 200;
  const bool self = argc > 3 && std::string_view(argv[3]) == "self";
  return bareRun(count, warmup, self) ? 0 : 1;
}

// ---- fair ----

// The record as the page's script writes it, in UTF-16 as the browser
// holds it.
std::wstring record(unsigned id, const std::wstring& tail) {
  return L"{\"id\":" + std::to_wstring(id) + tail;
}

// The host's reading of one call: the record's text (a copy the host
// owns, freed here) in, the reply script's UTF-8 out; empty when the record
// cannot be read, which the page's side counts as a mismatch.
std::string readCall(wchar_t* text) {
  const int wide = static_cast<int>(std::wcslen(text));
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wide, utf8.data(), n, nullptr, nullptr);
  CoTaskMemFree(text);
  const nlohmann::json call = nlohmann::json::parse(utf8, nullptr, false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() ||
      !call.contains("method") || !call["method"].is_string() || !call.contains("params") ||
      !call["params"].is_array())
    return {};
  const std::string method = call["method"].get<std::string>();
  return "window._rpc.settle(" + std::to_string(call["id"].get<long long>()) + ",\"reject\"," +
         nlohmann::json("no native function is bound to " + method).dump() + ")";
}

// The reply script in UTF-16, as the browser takes it (delete[] it).
wchar_t* widenReply(const std::string& reply) {
  const int m =
      MultiByteToWideChar(CP_UTF8, 0, reply.data(), static_cast<int>(reply.size()), nullptr, 0);
  auto* script = new wchar_t[static_cast<std::size_t>(m) + 1];
  MultiByteToWideChar(CP_UTF8, 0, reply.data(), static_cast<int>(reply.size()), script, m);
  script[m] = L'\0';
  return script;
}

// The copy that the host takes of the page's message.
wchar_t* copyOut(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// The page's side taking a reply script; a script that is no reply is a
// mismatch.
void takeScript(wchar_t* script, unsigned* answered, unsigned* bad) {
  if (!script || std::wcsncmp(script, L"window._rpc.settle(", 19) != 0) ++*bad;
  delete[] script;
  ++*answered;
}

// Two threads: the host's thread reads each record as it comes and posts
// its reply script back to the page's thread.
DWORD WINAPI hostThread(void* p) {
  auto* echo = static_cast<Echo*>(p);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(echo->ready);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == kStop) break;
    if (msg.message != kPing) continue;
    const std::string reply = readCall(reinterpret_cast<wchar_t*>(msg.lParam));
    wchar_t* script = reply.empty() ? nullptr : widenReply(reply);
    PostThreadMessageW(echo->replyTo, kPong, 0, reinterpret_cast<LPARAM>(script));
  }
  return 0;
}

// One thread, as the program under the test runtime: a record is read
// when its message is served; its reply is queued, and one wake-up (posted
// when the queue was empty) widens the queued replies and hands each to
// the page's side at once, as a host hands its reply script to
// ExecuteScript.
struct OneThreadHost {
  std::vector<std::string> replies;
  void onRecord(wchar_t* text) {
    if (replies.empty()) PostThreadMessageW(GetCurrentThreadId(), kPong, 0, 0);
    replies.push_back(readCall(text));
  }
  void onWake(unsigned* answered, unsigned* bad) {
    std::vector<std::string> due;
    due.swap(replies);
    for (const std::string& reply : due)
      takeScript(reply.empty() ? nullptr : widenReply(reply), answered, bad);
  }
};

struct Point {
  unsigned count = 0;
  std::size_t bytes = 0;
  unsigned inFlight = 0;
};

// Serves this thread's queue until `until` replies have come in all.
bool serveUntil(OneThreadHost* host, unsigned until, unsigned* answered, unsigned* bad) {
  MSG msg;
  while (*answered < until) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    if (msg.message == kPing && host) {
      host->onRecord(reinterpret_cast<wchar_t*>(msg.lParam));
    } else if (msg.message == kPong && host) {
      host->onWake(answered, bad);
    } else if (msg.message == kPong) {
      takeScript(reinterpret_cast<wchar_t*>(msg.lParam), answered, bad);
    }
  }
  return true;
}

bool runPoint(const Point& point, bool oneThread, DWORD hostId, std::FILE* out) {
  const std::wstring tail =
      L",\"method\":\"ping\",\"params\":[\"" + std::wstring(point.bytes, L'x') + L"\"]}";
  const unsigned batch = point.inFlight ? point.inFlight : 1;
  OneThreadHost local;
  OneThreadHost* host = oneThread ? &local : nullptr;
  std::vector<double> calls;
  unsigned made = 0, answered = 0, bad = 0;
  LONGLONG first = 0, last = 0;
  while (made < point.count) {
    std::vector<std::wstring> texts;
    texts.reserve(batch);
    for (unsigned i = 0; i < batch; ++i) texts.push_back(record(++made, tail));
    const LONGLONG start = ticksNow();
    if (!first) first = start;
    if (host && !point.inFlight) {
      // One by one: the record is read at once, as the program's handler
      // runs when its message is served.
      host->onRecord(copyOut(texts[0]));
    } else {
      // The page's side posts every record of the batch before any reply.
      for (const std::wstring& text : texts)
        if (!PostThreadMessageW(hostId, kPing, 0, reinterpret_cast<LPARAM>(copyOut(text))))
          return false;
    }
    if (!serveUntil(host, made, &answered, &bad)) return false;
    last = ticksNow();
    calls.push_back(us(static_cast<double>(last - start)) / batch);
  }
  std::sort(calls.begin(), calls.end());
  double total = 0;
  for (double c : calls) total += c * batch;
  std::fprintf(out,
               "{\"mode\":\"fair\",\"threads\":%d,\"count\":%u,\"bytes\":%zu,\"inFlight\":%u,"
               "\"answered\":%u,\"mismatched\":%u,\"totalUs\":%.3f,\"wallUs\":%.3f,"
               "\"meanUs\":%.3f,\"minUs\":%.3f,\"p50Us\":%.3f,\"p90Us\":%.3f,\"p99Us\":%.3f,"
               "\"maxUs\":%.3f}\n",
               oneThread ? 1 : 2, point.count, point.bytes, point.inFlight, answered, bad, total,
               us(static_cast<double>(last - first)), total / answered, percentile(calls, 0),
               percentile(calls, 50), percentile(calls, 90), percentile(calls, 99),
               percentile(calls, 100));
  std::fflush(out);
  return true;
}

int fair(int argc, char** argv) {
  if (argc < 7 || (argc - 4) % 3 != 0) {
    std::fprintf(stderr,
                 "usage: pingpong_baseline fair THREADS BARE-TRIPS COUNT BYTES INFLIGHT ...\n");
    return 2;
  }
  const bool oneThread = std::atoi(argv[2]) != 2;
  const unsigned bareTrips = static_cast<unsigned>(std::max(0, std::atoi(argv[3])));
  std::vector<Point> points;
  for (int i = 4; i + 2 < argc; i += 3) {
    Point p;
    p.count = static_cast<unsigned>(std::max(1, std::atoi(argv[i])));
    p.bytes = static_cast<std::size_t>(std::max(0, std::atoi(argv[i + 1])));
    p.inFlight = static_cast<unsigned>(std::max(0, std::atoi(argv[i + 2])));
    if (p.inFlight && p.count % p.inFlight) p.count += p.inFlight - p.count % p.inFlight;
    points.push_back(p);
  }
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  DWORD host = GetCurrentThreadId();
  HANDLE thread = nullptr;
  Echo echo;
  if (!oneThread) {
    echo.replyTo = GetCurrentThreadId();
    echo.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, hostThread, &echo, 0, &host);
    if (!thread || !echo.ready) {
      std::fprintf(stderr, "cannot start the host thread\n");
      return 1;
    }
    WaitForSingleObject(echo.ready, INFINITE);
  }
  bool ok = true;
  for (const Point& p : points) {
    if (!runPoint(p, oneThread, host, stdout)) {
      std::fprintf(stderr, "the fair baseline stopped at the point of %u records of %zu bytes\n",
                   p.count, p.bytes);
      ok = false;
      break;
    }
  }
  if (thread) {
    PostThreadMessageW(host, kStop, 0, 0);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    CloseHandle(echo.ready);
  }
  // The bare ping-pong and the self-post, for reading, in the same process.
  if (ok && bareTrips)
    ok = bareRun(bareTrips, bareTrips / 10, false) && bareRun(bareTrips, bareTrips / 10, true);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "fair") return fair(argc, argv);
  return bare(argc, argv);
}
