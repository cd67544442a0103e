// The text side of the test runtime: the scenario file, the fault list and
// the UTF-16 renderings of message texts. Kept apart from the COM objects
// so that it holds no platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mirovela::fake {

// One action of a scenario file.
struct Step {
  enum class Kind {
    Wait,
    Permission,
    Message,
    MessageJson,
    Burst,
    PingPong,
    Close,
    ProcessFailed,
    NavigationCompleted,
    Connectivity,
    NewWindow,
    Unresponsive,
  };
  Kind kind = Kind::Wait;
  int line = 0;                        // 1-based line in the file, for the trace
  bool sameTurn = false;               // written "+action": runs in the previous step's turn
  unsigned waitMs = 0;                 // Wait
  std::int32_t permissionKind = 0;     // Permission
  bool failUri = false;                // Permission: get_Uri fails
  bool failKind = false;               // Permission: get_PermissionKind fails
  std::string uri;                     // Permission, Message, MessageJson, Burst, PingPong
  std::u16string text;                 // Message: the decoded string, NULs and lone surrogates kept
  std::string json;                    // MessageJson: the message as JSON text
  unsigned count = 0;                  // Burst, PingPong
  std::string method;                  // Burst, PingPong
  std::size_t payloadBytes = 1;        // PingPong: size of the record's one text argument
  unsigned inFlight = 0;               // PingPong: records sent before any reply (0: one by one)
  std::int32_t processFailedKind = 0;  // ProcessFailed: COREWEBVIEW2_PROCESS_FAILED_KIND
  bool success = true;                 // NavigationCompleted
  std::int32_t webErrorStatus = 0;     // NavigationCompleted: COREWEBVIEW2_WEB_ERROR_STATUS
  std::uint32_t connectivity = 0;      // Connectivity: NLM_CONNECTIVITY bits
  std::string how;                     // NewWindow: window-open, form or link
  bool userInitiated = false;          // NewWindow: with a user's gesture
  bool toFailedView = false;           // Message: to the browser of the last process failure
  unsigned durationMs = 0;             // Unresponsive: how long the page stays busy
};

// A ping-pong record's text argument, and the records of one batch held
// at once (in bytes of payload), are bounded so that a scenario cannot
// make the runtime run out of memory.
inline constexpr std::size_t kMaxPingPongPayload = 16u << 20;
inline constexpr std::size_t kMaxPingPongHeld = 64u << 20;

// The steps that play the browser's and the system's failures:
//   process-failed <kind>              kind: browser-exited, render-exited,
//                                      render-unresponsive, frame-render-exited,
//                                      utility-exited, sandbox-helper-exited,
//                                      gpu-exited, unknown-exited, or a number
//   navigation-completed ok | <status> status: disconnected, connection-aborted,
//                                      connection-reset, cannot-connect, timeout,
//                                      host-name-not-resolved, server-unreachable,
//                                      operation-canceled, unknown, or a number
//   connectivity <state>               none, local, internet, no-traffic,
//                                      local6, internet6, or 0xHEX bits
//   new-window <how> <gesture> <uri>   how: window-open, form, link;
//                                      gesture: user or script
//   unresponsive <every-ms> <for-ms>   render-unresponsive every every-ms
//                                      while for-ms last, then the page answers
//   stale-message <uri> <literal>      a string message from the browser that
//                                      the last process failure was raised on
// Returns false when the line is none of these (error stays empty) or is
// one that cannot be read (error says why).
bool parseFailureStep(std::string_view action, std::string_view rest, Step* step,
                      std::string* error);

struct ScenarioError {
  int line = 0;
  std::string text;
};

struct Scenario {
  std::vector<Step> steps;
  std::vector<ScenarioError> errors;  // lines that were skipped
};

// Reads a scenario file. Blank lines and lines starting with '#' are
// skipped; a line that cannot be read is reported and skipped.
Scenario parseScenario(std::string_view text);

// Decodes a JSON string literal (quotes included) to UTF-16 without any
// validation of the result: \u0000 and unpaired surrogates survive.
// Returns false on a malformed literal or trailing text after it.
bool decodeJsonStringLiteral(std::string_view literal, std::u16string* out);

// MIROVELA_FAKE_FAIL: "step[=HEX],..." to step -> HRESULT (as its 32 bits).
// A step without a value fails with E_FAIL (80004005).
std::map<std::string, std::uint32_t> parseFaults(std::string_view text);

// UTF-16 to UTF-8 keeping embedded NULs; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8KeepingNul(std::u16string_view text);

// A UTF-16 text as a JSON string literal (ASCII only, every non-ASCII unit
// escaped as \uXXXX, so unpaired surrogates stay visible).
std::string jsonStringLiteralFromUtf16(std::u16string_view text);

}  // namespace mirovela::fake
