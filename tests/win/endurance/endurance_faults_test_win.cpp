// The fatal start-up failures of the real program, each while three other
// instances are busy answering a burst of page calls, and a close while
// calls are in flight: every failing run still ends with exactly its log
// line and status 1, the busy instances go on serving through every row,
// and each of them, closed at the end, still ends with status 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "endurance_support_win.h"
#include "program_harness.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kBusyInstances = 3;
// Far more calls than the rows take to run through: the instances must be
// still serving when the last row has ended. Nothing is bound under "ping",
// so each call is rejected and starts nothing.
constexpr int kBusyCalls = 100000;
// How each of those calls is answered.
constexpr char kPingReply[] = R"(reject("no native function is bound to ping"))";
// One such reply line in the trace is about 150 bytes.
constexpr unsigned long long kReplyLine = 150;

std::string burst(int calls) {
  return "burst " + std::to_string(calls) + " " + kInternalPage + " ping";
}

// One instance of the program serving a long burst on a thread of its own,
// until stop() closes its window.
class BusyInstance {
 public:
  BusyInstance() : thread_([this] { serve(); }) {}
  ~BusyInstance() {
    stop();
    join();
  }
  BusyInstance(const BusyInstance&) = delete;
  BusyInstance& operator=(const BusyInstance&) = delete;

  // True once it has answered its first hundred calls.
  bool waitUntilServing() {
    return waitFor("a busy instance serving", [&] { return serving_ || ended_; }) && serving_;
  }
  // Its trace grows by one line per answered call. Only after
  // waitUntilServing() returned true: the path is set before that flag.
  unsigned long long traceSize() const { return tracePath_.empty() ? 0 : fileSize(tracePath_); }
  bool running() const { return pid_ != 0 && processRunning(pid_); }
  void stop() { stop_ = true; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // After join():
  std::optional<DWORD> exitCode;
  std::string log;
  Replies replies;
  bool leftRunning = true;

 private:
  void serve() {
    ProgramOptions o;
    o.script = {burst(kBusyCalls)};
    o.env["MIROVELA_FAKE_TRACE_FILTER"] = std::string(kReplyTraceFilter);
    o.whileRunning = [&](ProgramRun& run) {
      tracePath_ = run.dir().file("trace.jsonl");
      pid_ = run.pid();
      // Serving, or ended before it served (then at once, not at the time-out).
      waitFor("a busy instance's first hundred replies, or its end",
              [&] { return fileSize(tracePath_) >= 100 * kReplyLine || !run.running(); });
      serving_ = fileSize(tracePath_) >= 100 * kReplyLine && run.running();
      ended_ = true;
      waitFor(
          "the test to stop a busy instance", [&] { return stop_.load(); },
          std::chrono::minutes(5));
      PostMessageW(run.mainWindow(), WM_CLOSE, 0, 0);
    };
    ProgramRun run(o);
    exitCode = run.exitCode;
    log = run.log;
    replies = readReplies(tracePath_, kPingReply);
    leftRunning = processRunning(run.pid()) || !processesRunningFrom(run.dir().path()).empty();
  }

  std::atomic<bool> serving_{false}, ended_{false}, stop_{false};
  std::string tracePath_;
  std::atomic<DWORD> pid_{0};
  std::thread thread_;
};

struct FatalRow {
  const char* fail;
  const char* line;
};

const FatalRow kFatalRows[] = {
    // Microsoft's loader hands any failed completion of the runtime on to
    // the program as 80070002.
    {"env-completion=80004005", "Creating environment failed with 80070002"},
    {"env-completion=8007139f", "Creating environment failed with 80070002"},
    {"controller-completion=80004004", "Creating controller failed with 80004004"},
    {"controller-call=80070005", "Creating controller failed with 80070005"},
    {"get-settings", "Error getting browser settings: E=80004005"},
    {"put-contextmenus", "Error setting AreDefaultContextMenusEnabled: E=80004005"},
    {"put-devtools", "Error setting AreDevToolsEnabled: E=80004005"},
};

void expectNothingLeft(const ProgramRun& run) {
  EXPECT_FALSE(processRunning(run.pid()));
  EXPECT_THAT(processesRunningFrom(run.dir().path()), IsEmpty());
}

// One instance closed (WM_CLOSE to its window) after its first thousand
// replies, with the rest of a long burst still to come.
struct InFlightClose {
  bool closed = false;
  std::optional<DWORD> exitCode;
  std::string log;
  std::size_t repliesAtClose = 0;
  double secondsToEnd = 0;  // from the close to the end of the process
  Replies replies;          // all of them, when it had ended
  bool leftRunning = true;
};

InFlightClose closeDuringBurst() {
  InFlightClose c;
  ProgramOptions o;
  o.script = {burst(kBusyCalls)};
  o.env["MIROVELA_FAKE_TRACE_FILTER"] = std::string(kReplyTraceFilter);
  o.timeout = std::chrono::seconds(120);
  std::chrono::steady_clock::time_point closedAt;
  o.whileRunning = [&](ProgramRun& run) {
    const std::string trace = run.dir().file("trace.jsonl");
    // The size is a cheap first sign; the replies themselves are what
    // counts, since other lines of the trace take room in it too.
    auto replied = [&] {
      return fileSize(trace) >= 1000 * kReplyLine && readReplies(trace, kPingReply).count >= 1000;
    };
    waitFor("a thousand replies, or the program's end",
            [&] { return replied() || !run.running(); });
    if (!run.running() || !replied()) return;
    closedAt = std::chrono::steady_clock::now();
    c.closed = PostMessageW(run.mainWindow(), WM_CLOSE, 0, 0) != 0;
    c.repliesAtClose = readReplies(trace, kPingReply).count;
  };
  ProgramRun run(o);
  c.secondsToEnd = c.closed ? secondsSince(closedAt) : 0;
  c.exitCode = run.exitCode;
  c.log = run.log;
  c.replies = readReplies(run.dir().file("trace.jsonl"), kPingReply);
  c.leftRunning = processRunning(run.pid()) || !processesRunningFrom(run.dir().path()).empty();
  return c;
}

TEST(EnduranceFaults, FatalRowsAndCloseInFlightWhileOtherInstancesAreBusy) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<BusyInstance>> busy;
  for (int i = 0; i < kBusyInstances; ++i) busy.push_back(std::make_unique<BusyInstance>());
  for (int i = 0; i < kBusyInstances; ++i)
    ASSERT_TRUE(busy[i]->waitUntilServing()) << "busy instance " << i;
  std::printf("%d busy instances serving after %.1f s\n", kBusyInstances, secondsSince(start));

  // Evidence of load during a row: every busy instance answered calls
  // while it ran, and is still running.
  auto sizes = [&] {
    std::vector<unsigned long long> out;
    for (const auto& b : busy) out.push_back(b->traceSize());
    return out;
  };
  auto expectStillBusy = [&](const std::vector<unsigned long long>& before) {
    const auto after = sizes();
    for (int i = 0; i < kBusyInstances; ++i) {
      EXPECT_GT(after[i], before[i]) << "busy instance " << i << " answered nothing during the row";
      EXPECT_TRUE(busy[i]->running()) << "busy instance " << i;
    }
  };

  for (const FatalRow& row : kFatalRows) {
    SCOPED_TRACE(row.fail);
    const auto before = sizes();
    const auto rowStart = std::chrono::steady_clock::now();
    ProgramOptions o;
    o.fail = row.fail;
    o.script = {"close"};
    // The run ends by itself; a box it must not show is dismissed at once,
    // so that a wrong run ends too instead of sitting out the time-out.
    bool boxSeen = false;
    o.whileRunning = [&](ProgramRun& r) {
      waitFor("the end of the program or a message box",
              [&] { return !r.running() || findMessageBox(r.pid()).has_value(); });
      const auto box = findMessageBox(r.pid());
      boxSeen = box.has_value();
      if (box) dismissMessageBox(*box);
    };
    ProgramRun run(o);
    EXPECT_FALSE(boxSeen);
    std::printf("%-32s status %s in %.2f s\n", row.fail,
                run.exitCode ? std::to_string(*run.exitCode).c_str() : "none",
                secondsSince(rowStart));
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_THAT(logTexts(run.log), ElementsAre(row.line));
    EXPECT_TRUE(run.first("WebView.Navigate").is_null());
    expectNothingLeft(run);
    expectStillBusy(before);
  }

  {
    SCOPED_TRACE("close in flight");
    const auto before = sizes();
    const InFlightClose c = closeDuringBurst();
    std::printf(
        "%-32s status %s; closed after %zu replies, ended %.2f s later with %zu replies%s\n",
        "close in flight", c.exitCode ? std::to_string(*c.exitCode).c_str() : "none",
        c.repliesAtClose, c.secondsToEnd, c.replies.count,
        c.replies.scenarioEnded ? " (the whole burst)" : "");
    EXPECT_TRUE(c.closed);
    EXPECT_EQ(c.exitCode, 0u);
    EXPECT_EQ(c.log, "");
    EXPECT_GE(c.repliesAtClose, 1000u);
    EXPECT_EQ(c.replies.inOrder, c.replies.count) << "first out of order: " << c.replies.firstWrong;
    EXPECT_FALSE(c.leftRunning);
    expectStillBusy(before);
  }

  for (auto& b : busy) b->stop();
  for (int i = 0; i < kBusyInstances; ++i) {
    SCOPED_TRACE("busy instance " + std::to_string(i));
    busy[i]->join();
    std::printf("busy instance %d: status %s, %zu replies, burst %s\n", i,
                busy[i]->exitCode ? std::to_string(*busy[i]->exitCode).c_str() : "none",
                busy[i]->replies.count,
                busy[i]->replies.scenarioEnded ? "finished" : "still running at the close");
    EXPECT_EQ(busy[i]->exitCode, 0u);
    EXPECT_EQ(busy[i]->log, "");
    EXPECT_EQ(busy[i]->replies.inOrder, busy[i]->replies.count)
        << "first out of order: " << busy[i]->replies.firstWrong;
    EXPECT_FALSE(busy[i]->leftRunning);
  }
  std::printf("all rows in %.1f s\n", secondsSince(start));
}

// Closing the window ends the program even while the page keeps calling.
// WM_DESTROY posts the quit message, but GetMessageW hands out WM_QUIT only
// once no posted message is waiting, and every call posts the next wake-up
// (and the browser its next event) before the queue is empty: a loop that
// waited for the quit would serve the page for a window that is gone until
// the calls stopped.
TEST(EnduranceFaults, ClosedDuringABurstEndsWithoutServingTheRest) {
  const InFlightClose c = closeDuringBurst();
  std::printf("closed after %zu replies, ended %.2f s later with %zu replies\n", c.repliesAtClose,
              c.secondsToEnd, c.replies.count);
  ASSERT_TRUE(c.closed);
  EXPECT_EQ(c.exitCode, 0u);
  // Under Xvfb without a window manager, Wine waits 2 s for a destroyed
  // window's withdrawal; the margin is well above that.
  EXPECT_LT(c.secondsToEnd, 10.0);
  EXPECT_FALSE(c.replies.scenarioEnded);
  EXPECT_LT(c.replies.count, c.repliesAtClose + 100);
}

}  // namespace
}  // namespace mirovela::test
