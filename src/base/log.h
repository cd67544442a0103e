// The diagnostic log: one line per event on standard error, prefixed with
// the local date and time ("2026/12/18 10:31:20 text"). A GUI program
// started from the desktop has no console, so these lines are only seen
// when whoever starts the program redirects standard error; the same lines
// also go to a log file in the profile folder (logToFolder).
//
// Much of what is logged comes from pages (addresses, messages), so no
// line is longer than kMaxLogLine bytes, newline included: a longer text
// is cut at a character boundary and ends with kLogCutMark. Lines that a
// page can cause once per message go through a LogLimit (log_limit.h) too.
//
// Portable: no platform headers here (the platform halves are in
// log_posix.cpp and log_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace mirovela {

inline constexpr std::size_t kMaxLogLine = 4096;
// Where a text was cut: "…".
inline constexpr std::string_view kLogCutMark = "\xE2\x80\xA6";

// "yyyy/mm/dd hh:mm:ss text\n" for the given broken-down local time, cut
// (with kLogCutMark) so that the whole line takes at most kMaxLogLine
// bytes.
std::string formatLogLine(const std::tm& localTime, std::string_view text);

// text cut to at most maxBytes bytes, never inside a UTF-8 character, and
// ending with kLogCutMark when something was cut (the mark counts).
std::string cutText(std::string_view text, std::size_t maxBytes);

// Eight or more lowercase hexadecimal digits of the 32-bit value, as the
// log prints HRESULTs.
std::string hex32(std::uint32_t value);

// Writes one line with the current local time, to standard error and to
// the log file once there is one. A failed write is ignored.
void logLine(std::string_view text);

// From now on, also writes every line to the file "mirovela.log" in folder
// (log_file.h), a path in the platform's own form.
void logToFolder(std::string_view folder);

// The platform halves of the log (log_posix.cpp, log_win.cpp).
namespace logsys {
std::tm localTime(std::time_t time);
// One write of the whole line to standard error, unbuffered.
void writeStandardError(std::string_view line);
// The separator of the platform's paths.
char pathSeparator();
}  // namespace logsys

}  // namespace mirovela
