/*
 * Turns the text that drives the fake runtime into values and renders message text back. A
 * scenario is cut into lines; parseStep reads the leading action word of a line and its arguments,
 * and hands words it doesn't know to parseFailureStep. The parsers peel words off the front of a
 * string_view with nextWord and then require the remainder to be empty, which is how surplus
 * arguments are caught. A line that fails costs one error entry and parsing goes on with the next.
 * The fault list and the UTF-16 renderings are independent of the scenario path and share just the
 * small helpers.
 */
#include "scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/utf.h"

namespace mirovela::fake {
namespace {

// Returns a view into the same characters, so the result lives no longer than the caller's text.
// The carriage return is dropped at the end only, which lets files with CRLF line ends parse like
// those with LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Splits off the next blank-separated word.
std::string_view nextWord(std::string_view& rest) {
  rest = trim(rest);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  std::string_view word = rest.substr(0, end);
  // Trimming the remainder here is what lets callers test rest.empty() for "no more arguments":
  // trailing blanks would otherwise count as one. When the word reaches the end, substr at size()
  // yields an empty view and does not throw.
  rest = trim(rest.substr(end));
  return word;
}

// Accepts decimal digits without a sign or blanks, and leaves *out untouched on failure.
bool parseUnsigned(std::string_view word, unsigned long long max, unsigned long long* out) {
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum cannot wrap
  // before it is compared with max. Leading zeros count towards the nineteen.
  if (word.empty() || word.size() > 19) return false;
  unsigned long long v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// Returns -1 for a character that is not a hexadecimal digit, so callers test for a negative
// result before using it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs *error to be empty on entry, since the hand-over to parseFailureStep tells an unknown
// action from a bad argument by it. On failure *step may already be partly filled and has to be
// thrown away, as parseScenario does.
bool parseStep(std::string_view line, Step* step, std::string* error) {
  std::string_view rest = line;
  const std::string_view action = nextWord(rest);
  unsigned long long n = 0;
  if (action == "wait") {
    // The || order matters: nextWord must take the number off rest before rest is tested for
    // leftovers.
    if (!parseUnsigned(nextWord(rest), 600000, &n) || !rest.empty()) {
      *error = "wait takes one number of milliseconds";
      return false;
    }
    step->kind = Step::Kind::Wait;
    step->waitMs = static_cast<unsigned>(n);
    return true;
  }
  if (action == "permission") {
    const std::string_view kind = nextWord(rest);
    bool negative = !kind.empty() && kind.front() == '-';
    // The sign is stripped before the digits are parsed, so "-5" is read as 5 and negated below. A
    // lone "-" leaves an empty word and fails. With the magnitude capped at 0x7fffffff, neither
    // the cast nor the negation can overflow.
    if (!parseUnsigned(negative ? kind.substr(1) : kind, 0x7fffffff, &n)) {
      *error = "permission takes a kind number";
      return false;
    }
    step->kind = Step::Kind::Permission;
    step->permissionKind = negative ? -static_cast<std::int32_t>(n) : static_cast<std::int32_t>(n);
    step->uri = std::string(nextWord(rest));
    // Taken before the check below, so that a non-empty rest there means a second option was
    // written.
    const std::string_view extra = nextWord(rest);
    if (step->uri.empty() || !rest.empty()) {
      *error = "permission takes a kind, a uri and an optional fail-uri or fail-kind";
      return false;
    }
    if (extra == "fail-uri") {
      step->failUri = true;
    } else if (extra == "fail-kind") {
      step->failKind = true;
    } else if (!extra.empty()) {
      *error = "unknown permission option";
      return false;
    }
    return true;
  }
  if (action == "message" || action == "message-json" || action == "stale-message") {
    step->toFailedView = action == "stale-message";
    step->uri = std::string(nextWord(rest));
    // What remains after the uri is the whole message, blanks included, so it is not split into
    // words.
    if (step->uri.empty() || rest.empty()) {
      *error = "message takes a source uri and a message";
      return false;
    }
    if (action == "message-json") {
      step->kind = Step::Kind::MessageJson;
      // Stored as written; the text is not checked for being JSON here.
      step->json = std::string(rest);
      return true;
    }
    step->kind = Step::Kind::Message;
    if (!decodeJsonStringLiteral(rest, &step->text)) {
      *error = "message text is not a JSON string literal";
      return false;
    }
    return true;
  }
  if (action == "burst" || action == "pingpong") {
    // Both send count call records; a burst queues them all at once, a
    // ping-pong waits for each one's reply before sending the next.
    const std::string name(action);
    // A burst may have a count of 0, a ping-pong may not.
    if (!parseUnsigned(nextWord(rest), 1000000, &n) || (action == "pingpong" && n == 0)) {
      *error = name + " takes a count";
      return false;
    }
    step->kind = action == "burst" ? Step::Kind::Burst : Step::Kind::PingPong;
    step->count = static_cast<unsigned>(n);
    step->uri = std::string(nextWord(rest));
    step->method = std::string(nextWord(rest));
    if (step->uri.empty() || step->method.empty()) {
      *error = name + " takes a count, a source uri and a method name";
      return false;
    }
    if (action == "burst") {
      if (!rest.empty()) {
        *error = name + " takes a count, a source uri and a method name";
        return false;
      }
      return true;
    }
    // Options of a ping-pong: the size of the record's one text argument,
    // and how many records are sent before any reply is waited for.
    while (!rest.empty()) {
      const std::string_view option = nextWord(rest);
      const std::size_t eq = option.find('=');
      const std::string_view key = option.substr(0, eq);
      if (eq == std::string_view::npos) {
        *error = "unknown pingpong option";
        return false;
      }
      // The value starts right after '=', so an option has to be written without blanks around it.
      // When an option is repeated, the last one wins.
      if (key == "bytes" && parseUnsigned(option.substr(eq + 1), kMaxPingPongPayload, &n)) {
        step->payloadBytes = static_cast<std::size_t>(n);
      } else if (key == "inflight" && parseUnsigned(option.substr(eq + 1), 1000000, &n) && n > 0) {
        step->inFlight = static_cast<unsigned>(n);
      } else {
        *error = "pingpong takes bytes=<0 to 16777216> and inflight=<1 or more>";
        return false;
      }
    }
    // The test for inFlight > 0 also keeps the default 0 out of the modulo. A count of 10 with
    // inflight=5 makes two batches; inflight=4 leaves 2 over and is rejected, as is an inflight
    // larger than the count.
    if (step->inFlight > 0 && step->count % step->inFlight != 0) {
      *error = "a pingpong's count is a whole number of in-flight batches";
      return false;
    }
    // An inFlight of 0 sends records one by one, so one record is held, and the division below has
    // a non-zero divisor.
    const std::size_t held = std::max<std::size_t>(step->inFlight, 1);
    // Dividing the limit avoids a product that could overflow. With inflight=4 the bound is
    // 67108864 / 4 = 16777216, so the largest payload still fits; with inflight=5 it is 13421772
    // and that payload is refused.
    if (step->payloadBytes > kMaxPingPongHeld / held) {
      *error = "a pingpong batch would hold more than 64 MiB of records";
      return false;
    }
    return true;
  }
  if (action == "close") {
    if (!rest.empty()) {
      *error = "close takes nothing";
      return false;
    }
    step->kind = Step::Kind::Close;
    return true;
  }
  // Three outcomes meet here: a parsed step leaves error empty and returns true, a bad argument
  // has set error and returns false, and an action unknown to both parsers falls through to the
  // message below.
  if (parseFailureStep(action, rest, step, error) || !error->empty()) return error->empty();
  *error = "unknown action";
  return false;
}

struct Named {
  const char* name;
  std::int32_t value;
};

// A name from the table, or a decimal number.
bool namedValue(std::string_view word, const Named* table, std::size_t n, std::int32_t* out) {
  // Names are tried first. A number need not appear in the table, so values without a name can
  // still be played, but a negative one is refused.
  for (std::size_t i = 0; i < n; ++i) {
    if (word == table[i].name) {
      *out = table[i].value;
      return true;
    }
  }
  unsigned long long v = 0;
  if (!parseUnsigned(word, 0x7fffffff, &v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

// Kinds 7 and 8 have no name here and are written as numbers.
constexpr Named kProcessFailedKinds[] = {
    {"browser-exited", 0},      {"render-exited", 1},  {"render-unresponsive", 2},
    {"frame-render-exited", 3}, {"utility-exited", 4}, {"sandbox-helper-exited", 5},
    {"gpu-exited", 6},          {"unknown-exited", 9},
};

constexpr Named kWebErrorStatuses[] = {
    {"unknown", 0},
    {"server-unreachable", 6},
    {"timeout", 7},
    {"connection-aborted", 9},
    {"connection-reset", 10},
    {"disconnected", 11},
    {"cannot-connect", 12},
    {"host-name-not-resolved", 13},
    {"operation-canceled", 14},
};

}  // namespace

// Takes rest by value, so the caller's view does not move.
bool parseFailureStep(std::string_view action, std::string_view rest, Step* step,
                      std::string* error) {
  const std::string_view word = nextWord(rest);
  if (action == "process-failed") {
    if (!namedValue(word, kProcessFailedKinds, std::size(kProcessFailedKinds),
                    &step->processFailedKind) ||
        !rest.empty()) {
      *error = "process-failed takes one kind";
      return false;
    }
    step->kind = Step::Kind::ProcessFailed;
    return true;
  }
  if (action == "navigation-completed") {
    step->kind = Step::Kind::NavigationCompleted;
    // Step starts with success set to true, so this must be assigned for the failing case too.
    // With "ok" the status lookup is skipped and webErrorStatus stays 0.
    step->success = word == "ok";
    if ((!step->success && !namedValue(word, kWebErrorStatuses, std::size(kWebErrorStatuses),
                                       &step->webErrorStatus)) ||
        !rest.empty()) {
      *error = "navigation-completed takes ok or one error status";
      return false;
    }
    return true;
  }
  if (action == "new-window") {
    step->kind = Step::Kind::NewWindow;
    step->how = std::string(word);
    const std::string_view gesture = nextWord(rest);
    step->uri = std::string(nextWord(rest));
    if ((step->how != "window-open" && step->how != "form" && step->how != "link") ||
        (gesture != "user" && gesture != "script") || step->uri.empty() || !rest.empty()) {
      *error = "new-window takes window-open, form or link, user or script, and a uri";
      return false;
    }
    step->userInitiated = gesture == "user";
    return true;
  }
  if (action == "unresponsive") {
    unsigned long long every = 0, lasting = 0;
    // The interval must be at least 1 ms, while the duration may be 0.
    if (!parseUnsigned(word, 600000, &every) || every == 0 ||
        !parseUnsigned(nextWord(rest), 600000, &lasting) || !rest.empty()) {
      *error = "unresponsive takes an interval and a duration in milliseconds";
      return false;
    }
    step->kind = Step::Kind::Unresponsive;
    // waitMs does double duty: here it holds the interval between reports, not a pause.
    step->waitMs = static_cast<unsigned>(every);
    step->durationMs = static_cast<unsigned>(lasting);
    return true;
  }
  if (action == "connectivity") {
    step->kind = Step::Kind::Connectivity;
    if (word == "none") {
      step->connectivity = 0;  // NLM_CONNECTIVITY_DISCONNECTED
    } else if (word == "local") {
      step->connectivity = 0x20;  // NLM_CONNECTIVITY_IPV4_LOCALNETWORK
    } else if (word == "internet") {
      step->connectivity = 0x40;  // NLM_CONNECTIVITY_IPV4_INTERNET
    } else if (word == "no-traffic") {
      step->connectivity = 0x1;  // NLM_CONNECTIVITY_IPV4_NOTRAFFIC
    } else if (word == "local6") {
      step->connectivity = 0x200;  // NLM_CONNECTIVITY_IPV6_LOCALNETWORK
    } else if (word == "internet6") {
      // Ten characters are "0x" plus eight digits, so the value fits 32 bits. Raw bits allow
      // combinations the names can't express: 0x440 is read as 4, then 4 * 16 + 4 = 68, then 68 *
      // 16 + 0 = 1088, which is IPv4 and IPv6 internet together.
      step->connectivity = 0x400;  // NLM_CONNECTIVITY_IPV6_INTERNET
    } else if (word.size() > 2 && word.substr(0, 2) == "0x" && word.size() <= 10) {
      std::uint32_t v = 0;
      for (char c : word.substr(2)) {
        const int d = hexDigit(c);
        if (d < 0) {
          *error =
              "connectivity takes none, local, internet, no-traffic, local6, internet6 or 0xHEX";
          return false;
        }
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      step->connectivity = v;
    } else {
      *error = "connectivity takes none, local, internet, no-traffic, local6, internet6 or 0xHEX";
      return false;
    }
    // Shared by the named states and the hexadecimal form.
    if (!rest.empty()) {
      *error = "connectivity takes one state";
      return false;
    }
    return true;
  }
  return false;
}

Scenario parseScenario(std::string_view text) {
  Scenario scenario;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the numbers in steps and errors match
    // the file as an editor shows it.
    ++number;
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    Step step;
    step.line = number;
    // Blanks may follow the plus sign: "+wait 5" and "+ wait 5" give the same step.
    if (line.front() == '+') {
      step.sameTurn = true;
      line = trim(line.substr(1));
    }
    // Fresh for each line, because parseStep relies on an empty error.
    std::string error;
    if (parseStep(line, &step, &error)) {
      scenario.steps.push_back(std::move(step));
    } else {
      scenario.errors.push_back({number, error});
    }
  }
  return scenario;
}

// On false, *out may hold the part decoded so far, so callers must not use it.
bool decodeJsonStringLiteral(std::string_view literal, std::u16string* out) {
  literal = trim(literal);
  if (literal.size() < 2 || literal.front() != '"') return false;
  out->clear();
  std::string raw;  // UTF-8 bytes since the last escape
  // Plain characters are gathered as bytes and converted as a run, since a multi-byte UTF-8
  // sequence can't be converted one byte at a time.
  const auto flush = [&] {
    if (raw.empty()) return;
    *out += utf8ToUtf16BestEffort(raw);
    raw.clear();
  };
  std::size_t i = 1;
  for (;;) {
    if (i >= literal.size()) return false;
    const char c = literal[i++];
    if (c == '"') break;
    if (c != '\\') {
      raw.push_back(c);
      continue;
    }
    if (i >= literal.size()) return false;
    const char e = literal[i++];
    char16_t unit = 0;
    switch (e) {
      case '"':
        unit = u'"';
        break;
      case '\\':
        unit = u'\\';
        break;
      case '/':
        unit = u'/';
        break;
      case 'b':
        unit = u'\b';
        break;
      case 'f':
        unit = u'\f';
        break;
      case 'n':
        unit = u'\n';
        break;
      case 'r':
        unit = u'\r';
        break;
      case 't':
        unit = u'\t';
        break;
      case 'u': {
        if (i + 4 > literal.size()) return false;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = hexDigit(literal[i++]);
          if (d < 0) return false;
          v = v * 16 + static_cast<unsigned>(d);
        }
        unit = static_cast<char16_t>(v);
        break;
      }
      default:
        return false;
    }
    // The pending run must go out before the escaped unit to keep the order of the text. A
    // surrogate pair written as two escapes is appended as two neighbouring units and so forms a
    // pair again.
    flush();
    out->push_back(unit);
  }
  flush();
  // The literal was trimmed at the start, so anything left after the closing quote is real
  // trailing text.
  return i == literal.size();
}

std::map<std::string, std::uint32_t> parseFaults(std::string_view text) {
  std::map<std::string, std::uint32_t> faults;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Tolerates doubled or trailing commas.
    if (item.empty()) continue;
    std::uint32_t hr = 0x80004005u;
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      std::string_view value = trim(item.substr(eq + 1));
      if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
        value.remove_prefix(2);
      std::uint32_t v = 0;
      // Up to eight digits fit 32 bits. A longer, empty or non-hexadecimal value is not reported;
      // the step keeps the default E_FAIL.
      bool ok = !value.empty() && value.size() <= 8;
      for (char c : value) {
        const int d = hexDigit(c);
        if (d < 0) ok = false;
        v = v * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
      }
      if (ok) hr = v;
      item = trim(item.substr(0, eq));
    }
    // A step listed twice keeps its last value.
    faults[std::string(item)] = hr;
  }
  return faults;
}

std::string utf16ToUtf8KeepingNul(std::u16string_view text) {
  std::string out;
  std::size_t start = 0;
  // Runs one position past the end so that the last run is converted too; the size test comes
  // first and guards text[i]. For "a", NUL, "b", the NUL at index 1 emits "a" and a zero byte, and
  // index 3 emits "b" without one.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == 0) {
      out += utf16ToUtf8(text.substr(start, i - start));
      if (i < text.size()) out.push_back('\0');
      start = i + 1;
    }
  }
  return out;
}

// The escapes written here are ones decodeJsonStringLiteral understands, so decoding the result
// gives the same units back.
std::string jsonStringLiteralFromUtf16(std::u16string_view text) {
  std::string out = "\"";
  for (char16_t u : text) {
    switch (u) {
      case u'"':
        out += "\\\"";
        // Continues the for loop, not the switch, and so skips the general case below.
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      case u'\b':
        out += "\\b";
        continue;
      case u'\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(static_cast<char>(u));
    } else {
      // The longest result is a backslash, "u", four digits and the terminator, 7 bytes in all,
      // because a char16_t does not exceed 0xffff.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      out += buf;
    }
  }
  out += "\"";
  return out;
}

}  // namespace mirovela::fake
