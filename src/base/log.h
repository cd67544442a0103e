// The diagnostic log: one line per event on standard error, prefixed with
// the local date and time ("2026/12/18 10:31:20 text"). A GUI program
// started from the desktop has no console, so these lines are only seen
// when whoever starts the program redirects standard error; the same lines
// also go to a log file in the profile folder (logToFolder).
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace mirovela {

// "yyyy/mm/dd hh:mm:ss text\n" for the given broken-down local time.
std::string formatLogLine(const std::tm& localTime, std::string_view text);

// Eight or more lowercase hexadecimal digits of the 32-bit value, as the
// log prints HRESULTs.
std::string hex32(std::uint32_t value);

// Writes one line with the current local time, to standard error and to
// the log file once there is one. A failed write is ignored.
void logLine(std::string_view text);

// From now on, also writes every line to the file "mirovela.log" in folder
// (log_file.h), a path in the platform's own form.
void logToFolder(std::string_view folder);

}  // namespace mirovela
