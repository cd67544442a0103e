// Small Windows services that several parts of the program share: the
// system's text for an error code and environment variables.
//
// Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace mirovela {

// The system's message for a Win32 error code, in US English where the
// system has it, without its trailing line break; "winapi error #" and the
// code in decimal when the system has no message.
std::string systemErrorText(unsigned long code);

// The variable's value; nullopt when it is unset (an empty value is set).
std::optional<std::string> readEnvironmentVariable(std::string_view name);

}  // namespace mirovela
