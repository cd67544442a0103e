// 100,000 page calls through the real host while eight threads keep
// dispatching work to the UI thread (endurance_probe.exe): every call is
// answered once and in order, as the browser saw it, every dispatched item
// runs once and in its thread's order, and memory and handles stay flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "endurance_support_win.h"
#include "win_test_support.h"

namespace mirovela::test {
namespace {

constexpr long kCalls = 100000;
constexpr long kBaselineCalls = 10000;  // the sample after warm-up
constexpr int kThreads = 8;
// Each thread sleeps this long between its items. Under Wine every
// dispatch and every wake-up is a round trip to the server, the same one
// the calls take; at 1 ms the threads' items outnumber the calls some
// thirty to one and the run takes many minutes.
constexpr int kPaceMs = 5;
constexpr unsigned long long kMemoryMargin = 2ull << 20;  // 2 MiB
constexpr unsigned long kHandleMargin = 16;

struct Sample {
  long calls = 0;
  unsigned long long workingSet = 0, privateBytes = 0;
  unsigned long handles = 0;
};

struct WorkerReport {
  long dispatched = -1, ran = -1, outOfOrder = -1;
};

struct ProbeReport {
  long calls = -1, badParams = -1, wrongThread = -1;
  std::vector<WorkerReport> workers = std::vector<WorkerReport>(kThreads);
  std::string privateFrom, handlesFrom;
  std::vector<Sample> samples;
};

ProbeReport readReport(const std::string& text) {
  ProbeReport r;
  std::istringstream in(text);
  std::string key;
  while (in >> key) {
    if (key == "calls")
      in >> r.calls;
    else if (key == "badParams")
      in >> r.badParams;
    else if (key == "wrongThread")
      in >> r.wrongThread;
    else if (key == "privateFrom")
      in >> r.privateFrom;
    else if (key == "handlesFrom")
      in >> r.handlesFrom;
    else if (key == "worker") {
      int t = 0;
      WorkerReport w;
      in >> t >> w.dispatched >> w.ran >> w.outOfOrder;
      if (t >= 0 && t < kThreads) r.workers[t] = w;
    } else if (key == "sample") {
      Sample s;
      in >> s.calls >> s.workingSet >> s.privateBytes >> s.handles;
      r.samples.push_back(s);
    } else {
      ADD_FAILURE() << "unexpected line in the probe's report: " << key;
      std::getline(in, key);
    }
  }
  return r;
}

double mib(unsigned long long bytes) { return static_cast<double>(bytes) / (1 << 20); }

TEST(EnduranceBridge, HundredThousandCallsWhileEightThreadsDispatch) {
  TempDir dir;
  const std::string out = dir.file("out.txt"), tracePath = dir.file("trace.jsonl");
  writeFile(dir.file("script.txt"),
            "burst " + std::to_string(kCalls) + " " + kInternalPage + " echo\n");

  // Microsoft's loader inside the probe is led to the test runtime's folder
  // by the machine policy for the probe's file name, which no other test uses.
  const RuntimeFolderPolicy policy("endurance_probe.exe", testRuntimeFolder());
  const auto start = std::chrono::steady_clock::now();
  Child probe(testDirectory() + "\\endurance_probe.exe",
              "endurance_probe.exe " + std::to_string(kCalls) + " " + std::to_string(kPaceMs),
              {{"MIROVELA_PROBE_OUT", out},
               {"LOCALAPPDATA", dir.path()},
               {"MIROVELA_FAKE_TRACE", tracePath},
               {"MIROVELA_FAKE_TRACE_FILTER", std::string(kReplyTraceFilter)},
               {"MIROVELA_FAKE_SCRIPT", dir.file("script.txt")},
               {"MIROVELA_FAKE_FAIL", std::nullopt},
               {"MIROVELA_FAKE_DELAY_MS", std::nullopt}});
  const auto code = probe.wait(std::chrono::seconds(420));
  const double seconds = secondsSince(start);
  if (!code) probe.kill();
  ASSERT_EQ(code, 0u) << "after " << seconds << " s; " << probe.stderrText();
  EXPECT_EQ(withoutStartLine(probe.stderrText()), "");

  const ProbeReport r = readReport(readFile(out));
  std::printf("%ld calls in %.1f s (%.0f calls/s), threads pacing %d ms\n", r.calls, seconds,
              r.calls / seconds, kPaceMs);
  long dispatchedTotal = 0;
  for (const auto& w : r.workers) dispatchedTotal += w.dispatched;
  std::printf("dispatched by %d threads: %ld items\n", kThreads, dispatchedTotal);
  std::printf("private bytes from %s, handles from %s\n", r.privateFrom.c_str(),
              r.handlesFrom.c_str());
  std::printf("%8s %12s %12s %8s\n", "calls", "ws MiB", "private MiB", "handles");
  for (const auto& s : r.samples)
    std::printf("%8ld %12.2f %12.2f %8lu\n", s.calls, mib(s.workingSet), mib(s.privateBytes),
                s.handles);

  // The calls, as the bound function saw them.
  EXPECT_EQ(r.calls, kCalls);
  EXPECT_EQ(r.badParams, 0);
  EXPECT_EQ(r.wrongThread, 0);

  // The dispatched items: each thread's, all run, once each, in order.
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const WorkerReport& w = r.workers[t];
    EXPECT_GT(w.dispatched, 0);
    EXPECT_EQ(w.ran, w.dispatched);
    EXPECT_EQ(w.outOfOrder, 0);
  }

  // The replies, as the browser was handed them: call 1 to 100,000, each
  // once and in order, all before the scenario's end.
  const Replies replies = readReplies(tracePath, R"(resolve("x"))");
  EXPECT_EQ(replies.count, static_cast<std::size_t>(kCalls));
  EXPECT_EQ(replies.inOrder, static_cast<std::size_t>(kCalls))
      << "first out of order: " << replies.firstWrong;
  EXPECT_TRUE(replies.scenarioEnded);
  EXPECT_TRUE(replies.endIsLast);

  // Flat after warm-up: every later sample, the one after the scenario
  // included, within the margin of the sample at 10,000 calls.
  const Sample* base = nullptr;
  for (const auto& s : r.samples)
    if (s.calls == kBaselineCalls && !base) base = &s;
  ASSERT_NE(base, nullptr);
  ASSERT_GE(r.samples.size(), static_cast<std::size_t>(kCalls / kBaselineCalls + 1));
  for (const Sample* s = base; s != r.samples.data() + r.samples.size(); ++s) {
    SCOPED_TRACE("sample at " + std::to_string(s->calls) + " calls");
    EXPECT_LE(s->workingSet, base->workingSet + kMemoryMargin);
    EXPECT_LE(s->privateBytes, base->privateBytes + kMemoryMargin);
    EXPECT_LE(s->handles, base->handles + kHandleMargin);
  }
}

}  // namespace
}  // namespace mirovela::test
