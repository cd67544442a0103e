// What the endurance tests share: reading the reply scripts out of a
// (filtered) runtime trace, finding processes left running, and timing.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace mirovela::test {

constexpr char kInternalPage[] = "https://www.mirovela.fr/webe/index.php";

// Only the lines the endurance tests count: the reply scripts and the end
// of the scenario. Each traced line otherwise costs a file open and close.
constexpr char kReplyTraceFilter[] = "WebView.ExecuteScript,Script.end";

// The reply scripts of a trace, in the order the browser was handed them.
struct Replies {
  std::size_t count = 0;       // ExecuteScript lines
  std::size_t inOrder = 0;     // how many, from the first, are call 1, 2, 3, ... exactly
  std::string firstWrong;      // the first script that was not the one expected, if any
  bool scenarioEnded = false;  // a Script.end line was seen
  bool endIsLast = false;      // and it was the last line
};

// settle: how every reply settles its call (R"(resolve("x"))" for echo,
// R"(reject("no native function is bound to ping"))" for a name nothing is
// bound under).
Replies readReplies(const std::string& tracePath, const std::string& settle);

// The expected reply script of call id.
std::string replyScriptFor(long long id, const std::string& settle);

// Processes still running whose image lies in folder (compared without
// regard to case), by pid.
std::vector<DWORD> processesRunningFrom(const std::string& folder);
bool processRunning(DWORD pid);

// Size of a file, 0 when it does not exist.
unsigned long long fileSize(const std::string& path);

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace mirovela::test
