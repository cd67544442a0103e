// The test runtime's controls (environment variables) and its trace file.
//
// Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirovela::fake {

using Json = nlohmann::ordered_json;

struct Config {
  std::wstring tracePath;  // MIROVELA_FAKE_TRACE; empty: no trace
  // MIROVELA_FAKE_TRACE_FILTER: the only "call" names that get a line;
  // empty: every call does.
  std::vector<std::string> traceOnly;
  std::wstring scriptPath;                      // MIROVELA_FAKE_SCRIPT; empty: no scenario
  std::map<std::string, std::uint32_t> faults;  // MIROVELA_FAKE_FAIL
  unsigned delayMs = 0;                         // MIROVELA_FAKE_DELAY_MS
  // MIROVELA_FAKE_SCRIPT_DELAY_MS: the delay of each document script
  // registration's completion instead of delayMs; set: documents get only
  // the scripts whose registration completed before they were created.
  int scriptDelayMs = -1;
  bool network = false;  // MIROVELA_FAKE_NETWORK: stand in for the Network List Manager
  // MIROVELA_FAKE_EXIT_AGAIN: after a browser process exit, the browser
  // process exits again while the next one is made: "environment" (right
  // after the next environment's completion) or "controller" (right after
  // the next controller's completion); empty: never.
  std::string exitAgain;
  // MIROVELA_FAKE_PROFILE_HELD_MS: for this long after a browser process
  // exit, the profile stays held: controllers complete with 8007139f, and
  // so do environments when MIROVELA_FAKE_PROFILE_HELD_ENV is set; -1: not held.
  int profileHeldMs = -1;
  bool profileHeldEnv = false;
  bool noEnvironment5 = false;  // MIROVELA_FAKE_NO_ENVIRONMENT5: an older runtime
  // MIROVELA_FAKE_LATE_COMPLETIONS=HEX: an ExecuteScript completion due on a
  // browser that has exited waits for the next controller, then completes
  // with this HRESULT; unset: such completions come on time.
  bool lateCompletions = false;
  std::uint32_t lateCompletionHr = 0;
  // MIROVELA_FAKE_REMAKE_CONNECTIVITY=0xHEX: after a browser process exit,
  // the stand-in network reports these bits between the next environment
  // call and its completion; -1: no report.
  std::int64_t remakeConnectivity = -1;
  // MIROVELA_FAKE_NAVIGATION_MS: every Navigate and Reload completes after
  // this delay (NavigationCompleted), failing with
  // MIROVELA_FAKE_UNREACHABLE_STATUS (default 12, CANNOT_CONNECT) while the
  // stand-in network has no Internet or reported it less than
  // MIROVELA_FAKE_UNREACHABLE_MS ago; -1: only the scenario completes them.
  int navigationMs = -1;
  unsigned unreachableMs = 0;
  std::int32_t unreachableStatus = 12;
};

// Reads the controls from the environment again. Called on every
// environment creation, so one process can try several settings.
void loadConfig();
const Config& config();

// True when the step is listed in MIROVELA_FAKE_FAIL; *hr gets its value.
bool faultAt(const char* step, HRESULT* hr);

// A trace line that starts with "call".
Json callLine(const char* call);
// Appends one line to the trace file and closes it at once, so the line
// survives an abrupt end of the process right after.
void trace(const Json& line);

// Per-call tracing can be held back while a timed scenario step runs: a
// trace line costs a file open, write and close, far more than the calls
// being timed. While held back, trace() drops its lines and tracing() is
// false, so hot paths can skip building them.
void holdTrace(bool held);
bool tracing();
// callLine when tracing, else a null value that trace() will drop anyway.
inline Json callLineIfTracing(const char* call) { return tracing() ? callLine(call) : Json(); }
inline void traceCall(const char* call) {
  if (tracing()) trace(callLine(call));
}

std::string hexHresult(HRESULT hr);    // 8 lowercase digits
std::string hex32(std::uint32_t v);    // 8 lowercase digits
std::string hexHandle(const void* h);  // lowercase, no padding
// A UTF-16 argument for the trace: its UTF-8 text, or null.
Json textOrNull(const wchar_t* text);
std::string utf8(const wchar_t* text);

// One "window-snapshot" line per top-level window of the calling thread
// (a single line with "count": 0 when it has none). The runtime's own
// message window and the system's input-method windows (classes "IME",
// "MSCTFIME UI") are left out.
void traceWindowSnapshot(const char* at);

}  // namespace mirovela::fake
